/*
 * Collects commands and connection settings, runs them through the engine and holds the results
 * until the next run. AddCommand and AddParameter only build up the pending list. Execute opens a
 * runspace, remote once SetRemoteInfo has been called and local otherwise, sends the list as one
 * pipeline and stores the returned objects. The result readers work on those objects, so they need
 * an earlier Execute that got as far as storing them.
 */
#include "mgd/y_power_shell_internal.h"

#include <typeinfo>

#include "platform/machine.h"
#include "platform/utf16_text.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"

namespace YMgd {

namespace {

const char kHyphens[] = "-------------------------------------------------------";  // 55

}  // namespace

TQ::YString ToYString(const std::u16string* text) {
  std::string out;
  // A null pointer and text that fails to convert both end as an empty string, so a caller cannot
  // tell them from empty text.
  if (!text || !platform::Utf16ToUtf8Text(text->c_str(), text->size(), &out)) return TQ::YString();
  return TQ::YString(std::move(out));
}

std::u16string ToSystemString(const TQ::YString& text) {
  return platform::Utf8ToUtf16Text(text.c_str());
}

YPowerShellInternal::YPowerShellInternal() : m_messageMask(POWERSHELL) {}

YPowerShellInternal::~YPowerShellInternal() {
  // Overwrites the password's characters before their memory is released; the length stays the
  // same so that the whole text is covered.
  if (m_connectionInfo) m_connectionInfo->password.assign(m_connectionInfo->password.size(), u'\0');
}

bool YPowerShellInternal::TraceOn() const {
  // The range test comes first because the mask is the index into traceEnabled.
  return m_messageMask < MAX && SvcGetGlobalDataEx()->traceEnabled[m_messageMask] != 0;
}

void YPowerShellInternal::Trace(const std::string& text) const {
  if (!TraceOn()) return;
  TQ::YLogBase* log = SvcGetGlobalLogger();
  if (!log) return;
  *log << TQ::YLogPrefix(TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this))) << text.c_str()
       << TQ::YLogTypes::ENDL;
}

TQ::YString YPowerShellInternal::GetHostName() const {
  std::string name;
  platform::GetComputerName(&name);
  return TQ::YString(std::move(name));
}

TQ::YString YPowerShellInternal::GetFQDN() const {
  return TQ::YString(std::string(GetHostName().c_str()) + "." + platform::GetDomainName());
}

void YPowerShellInternal::SetRemoteInfo(const TQ::YString& hostname, const TQ::YString& path,
                                        const TQ::YString& shellUri, const TQ::YString* username,
                                        const TQ::YString* password) {
  auto info = std::make_unique<platform::PsConnectionInfo>();
  if (username && !username->empty()) {
    info->hasCredential = true;
    info->user = username->c_str();
    info->password = ToSystemString(password ? *password : TQ::YString());
  }
  const TQ::YString host = hostname.empty() ? GetFQDN() : hostname;
  Trace("Determined Hostname: " + std::string(host.c_str()));
  info->uri = "http://" + std::string(host.c_str()) + "/" + path.c_str();
  info->shellUri = shellUri.c_str();
  info->authentication = "Kerberos";
  // The new endpoint is complete by now, so a failure above leaves the previous one in force. The
  // old password is overwritten before the move frees it.
  if (m_connectionInfo) m_connectionInfo->password.assign(m_connectionInfo->password.size(), u'\0');
  m_connectionInfo = std::move(info);
}

void YPowerShellInternal::AddCommand(const TQ::YString& command) {
  Trace("AddCommand: " + std::string(command.c_str()));
  m_commands.push_back({command.c_str(), {}});
}

void YPowerShellInternal::AddParameter(const TQ::YString& name, const TQ::YString& value) {
  Trace("AddParameter: " + std::string(name.c_str()) + " " + value.c_str());
  // The size is made signed before the subtraction, so an empty list gives index -1, which the
  // engine's collection refuses; in size_t, 0 - 1 would wrap to a huge number.
  platform::PsCommand& last =
      platform::PsAt(m_commands, static_cast<int64_t>(m_commands.size()) - 1);
  platform::PsParameter parameter;
  parameter.name = name.c_str();
  // An empty value leaves the kind at its default, which makes the parameter a switch.
  if (!value.empty()) {
    parameter.kind = platform::PsParameter::TEXT;
    parameter.text = value.c_str();
  }
  last.parameters.push_back(parameter);
}

void YPowerShellInternal::AddParameter(const TQ::YString& name, bool value) {
  Trace("AddParameter: " + std::string(name.c_str()) + " " + (value ? "true" : "false"));
  platform::PsCommand& last =
      platform::PsAt(m_commands, static_cast<int64_t>(m_commands.size()) - 1);
  platform::PsParameter parameter;
  parameter.name = name.c_str();
  parameter.kind = platform::PsParameter::BOOLEAN;
  parameter.flag = value;
  last.parameters.push_back(parameter);
}

void YPowerShellInternal::Execute() {
  // Cleared rather than reset: when a later run fails before storing results, the count is 0,
  // whereas after such a failure of the first run the results are still null and reading them
  // throws.
  if (m_results) m_results->clear();
  Trace("Creating Runspace");
  platform::PsRunspaceSettings settings;
  if (m_connectionInfo) {
    settings.remote = true;
    settings.connection = *m_connectionInfo;
  } else {
    settings.snapIn = m_psSnapIn.c_str();
  }
  platform::PsRunspace runspace(settings);
  settings.connection.password.assign(settings.connection.password.size(), u'\0');
  Trace("Creating Pipeline");
  std::vector<platform::PsCommand> pipeline;
  for (const platform::PsCommand& command : m_commands) {
    Trace("Adding command to Pipeline: " + command.commandText);
    pipeline.push_back(command);
  }
  // Emptied before Invoke, so that the commands of a failing pipeline do not run again with the
  // next Execute.
  m_commands.clear();
  Trace("Invoking Pipeline");
  std::vector<platform::PsObject> results = runspace.Invoke(pipeline);
  // Stored before Close: if closing throws, the results can still be read.
  m_results = std::make_unique<std::vector<platform::PsObject>>(std::move(results));
  runspace.Close();
}

const std::vector<platform::PsObject>& YPowerShellInternal::Results() const {
  if (!m_results) platform::PsThrowNullReference();
  return *m_results;
}

uint32_t YPowerShellInternal::GetResultsCount() const {
  return static_cast<uint32_t>(Results().size());
}

TQ::YString YPowerShellInternal::GetProperty(const TQ::YString& propertyName,
                                             uint32_t index) const {
  const platform::PsMember* property =
      platform::PsAt(Results(), index).FindProperty(propertyName.c_str());
  if (!property) platform::PsThrowNullReference();
  const platform::PsValue& value = property->value;
  if (value.IsNull()) return TQ::YString();
  // Both tests must hold for ticks; another kind of value under that type name falls through to
  // its general text form.
  if (property->typeNameOfValue == "System.DateTime" && value.kind == platform::PsValue::DATETIME)
    return TQ::YString(std::to_string(value.ticks));
  return TQ::YString(value.ToString());
}

void YPowerShellInternal::DumpProperties(uint32_t index) const {
  // Looked up before any tracing, so missing results fail even when the trace level is off.
  const platform::PsObject& object = platform::PsAt(Results(), index);
  for (const platform::PsMember& member : object.members) {
    if (member.memberType != "Property") continue;
    Trace("----[Begin:" + member.name + "]" + kHyphens);
    Trace(" TypeNameOfValue:" + member.typeNameOfValue);
    Trace(" MemberType:" + member.memberType);
    Trace(" Name:" + member.name);
    if (member.value.IsNull()) {
      Trace(" null");
    } else if (member.typeNameOfValue == "System.String[]") {
      Trace(" Values:");
      for (size_t i = 0; i < member.value.items.size(); ++i)
        Trace("    (" + std::to_string(i) + ") " + member.value.items[i]);
    } else {
      Trace("Value: " + member.value.ToString());
    }
    Trace("----[End:" + member.name + "]" + kHyphens + "\n");
  }
}

}  // namespace YMgd
