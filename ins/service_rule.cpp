/*
 * Turns a parsed service rule into calls on the local service manager. Execute picks one handler
 * by the operation; each handler publishes a status text and makes its service calls. Install,
 * start and stop raise on failure, which ends the run, while remove only logs.
 */
#include "ins/service_rule.h"

#include "ins/install_error.h"
#include "ins/install_rule_manager_base.h"
#include "platform/host_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup/core/status.h"
#include "sup/service/service_functions.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"

namespace YINS {

namespace {

// The upper 16 bits of these four ids are 0x2C, which is 44, the catalogue group that
// YInstaller::Initialize loads.
const uint32_t kRemoveMessage = 0x2C0001;
const uint32_t kInstallMessage = 0x2C0002;
const uint32_t kStartMessage = 0x2C0003;
const uint32_t kStopMessage = 0x2C0004;
const uint32_t kRemoveStopWaitMs = 30000;
const uint32_t kBadRule = 7000;

}  // namespace

YServiceRule::YServiceRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text) {}

void YServiceRule::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() != 2 && fields.size() != 5) {
    Log("Invalid service rule detected " + m_text);
    RaiseInstallError(CRITICAL, kBadRule, __LINE__, "YINS::YServiceRule::ParseRule",
                      "Invalid service rule");
  }
  m_operation = TQ::YUtil::Lowerify(fields[0]);
  m_serviceName = ExpandMacros(fields[1]);
  if (fields.size() == 5) {
    m_displayName = ExpandMacros(fields[2]);
    m_description = ExpandMacros(fields[3]);
    m_programPath = ExpandMacros(fields[4]);
  }
}

void YServiceRule::Execute() {
  if (m_operation == "remove") {
    RemoveService();
  } else if (m_operation == "install") {
    InstallService();
  } else if (m_operation == "stop") {
    StopService();
  } else if (m_operation == "start") {
    StartServiceW();
  } else {
    Log("Unrecognized service control rule " + m_operation);
    RaiseInstallError(CRITICAL, kBadRule, __LINE__, "YINS::YServiceRule::Execute");
  }
}

void YServiceRule::ReportStatus(uint32_t messageId) {
  const char* text = SvcGetMessagePtr(messageId);
  // A missing text comes back as a "*..." marker.
  m_manager->SetCurrentRuleStatus(text[0] == '*' ? "" : text);
}

void YServiceRule::InstallService() {
  // The service runs its program as the system at every start: only one
  // the run installed.
  if (!m_programPath.empty()) m_manager->CheckTargetPath(m_programPath);
  ReportStatus(kInstallMessage);
  Log("Installing service " + m_serviceName + " " + m_displayName + " " + m_description + " " +
      m_programPath);
  const uint32_t status = SvcCreateService(nullptr, m_serviceName.c_str(), m_displayName.c_str(),
                                           m_description.c_str(), m_programPath.c_str());
  if (status == SVC_OK) return;
  // Read at once, because the Log calls that follow may themselves change the last error.
  const uint32_t lastError = platform::GetLastError();
  Log(TQ::YString("Failed to create service ") + " ('" + TQ::YUtil::NumberToString(status) + "')");
  Log("GetLastError() returns: '" + TQ::YUtil::NumberToString(lastError) + "'");
  // Only a hint for the reader of the log: the error raised below carries the status of
  // SvcCreateService whatever this query answers.
  if (!SvcIsServiceRunning(nullptr, "vds"))
    Log("The windows vds service is apparently not running, please start it and retry install.");
  RaiseInstallError(CRITICAL, status, __LINE__, "YINS::YServiceRule::InstallService",
                    "Failed to install service");
}

void YServiceRule::RemoveService() {
  ReportStatus(kRemoveMessage);
  // Waits up to 30000 ms, that is 30 seconds, for the service to stop. A failure here does not end
  // the removal: the service may simply not be running, and the deletion is tried either way.
  uint32_t status = SvcStopServiceEx(nullptr, m_serviceName.c_str(), kRemoveStopWaitMs);
  if (status != SVC_OK) Log(TQ::YString("Failed to stop service ") + SvcGetErrorMessage(status));
  status = SvcDeleteService(nullptr, m_serviceName.c_str());
  if (status != SVC_OK) Log(TQ::YString("Failed to delete service ") + SvcGetErrorMessage(status));
}

void YServiceRule::StartServiceW() {
  ReportStatus(kStartMessage);
  Log("Starting service: " + m_serviceName);
  // The status is passed on unchanged: it becomes the code of the raised error, which ends the run
  // and reaches the polling caller through IsComplete.
  const uint32_t status = SvcStartService(nullptr, m_serviceName.c_str());
  if (status != SVC_OK)
    RaiseInstallError(CRITICAL, status, __LINE__, "YINS::YServiceRule::StartServiceW");
}

void YServiceRule::StopService() {
  ReportStatus(kStopMessage);
  Log("Stopping service: " + m_serviceName);
  // No wait time is given here, unlike in RemoveService, and a failure counts: a service that
  // cannot be stopped fails this rule, where a removal would log it and go on.
  const uint32_t status = SvcStopService(nullptr, m_serviceName.c_str());
  if (status != SVC_OK)
    RaiseInstallError(CRITICAL, status, __LINE__, "YINS::YServiceRule::StopService");
}

}  // namespace YINS
