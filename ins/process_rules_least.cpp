// The least form of the process and service rules: they are parsed and
// counted, and executing one fails with 105 until programs and services
// are run from the install kernel.
#include "ins/install_error.h"
#include "ins/process_rules.h"
#include "sup++/util/util_wrappers.h"
#include "sup/core/status.h"

namespace YINS {

YProcessRuleBase::YProcessRuleBase(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text) {}

void YProcessRuleBase::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() != 2) RaiseParseError(__LINE__, "YINS::YProcessRuleBase::ParseRule");
  m_operation = fields[0];
  m_command = ExpandMacros(fields[1]);
}

void YProcessRuleBase::Execute() {
  RaiseInstallError(CRITICAL, SVC_NOT_SUPPORTED, __LINE__, "YINS::YProcessRuleBase::Execute");
}

YServiceRule::YServiceRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text) {}

void YServiceRule::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() != 2 && fields.size() != 5) {
    Log("Invalid service rule detected " + m_text);
    RaiseInstallError(CRITICAL, 7000, __LINE__, "YINS::YServiceRule::ParseRule",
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
  RaiseInstallError(CRITICAL, SVC_NOT_SUPPORTED, __LINE__, "YINS::YServiceRule::Execute");
}

}  // namespace YINS
