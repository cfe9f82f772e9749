// YINS::YServiceRule: installs, removes, starts and stops a Windows service
// of the local machine.
//
//   service=install,name,display name,description,program path
//   service=remove|start|stop,name
//
// Two or five fields for every operation (an install with two creates a
// service with empty texts and program path; a start with five ignores the
// last three); anything else logs "Invalid service rule detected " and
// fails (CRITICAL, 7000). The operation is matched after lower-casing; an
// unknown one fails when executed (CRITICAL, 7000). Install, start and stop
// fail with the service call's status; a removal never fails, it logs what
// went wrong and goes on. An install's program path must lie in the run's
// target folder (CRITICAL, 36).
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YServiceRule : public YInstallRule {
 public:
  YServiceRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YServiceRule(const YServiceRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override { return "Service control " + m_text; }

 private:
  void ParseRule(const std::vector<TQ::YString>& fields) override;
  void InstallService();
  void RemoveService();
  void StartServiceW();
  void StopService();
  // The catalogue's text of the operation (empty without one).
  void ReportStatus(uint32_t messageId);

  TQ::YString m_operation;
  TQ::YString m_serviceName;
  TQ::YString m_displayName;
  TQ::YString m_description;
  TQ::YString m_programPath;
};

}  // namespace YINS
