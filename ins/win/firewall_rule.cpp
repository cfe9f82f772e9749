/*
 * Parses a firewall line and later applies it as calls that remove and add application rules in
 * the Windows firewall. Execute works only on the fields ParseRule filled, so the rule has to be
 * parsed before it is run.
 */
#include "ins/win/firewall_rule.h"

#include "ins/install_error.h"
#include "ins/install_rule_manager_base.h"
#include "platform/com.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/firewall_rules.h"

namespace YINS {

namespace {

const uint32_t kBadRule = 7000;

}  // namespace

YFirewallRule::YFirewallRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text) {}

void YFirewallRule::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() < 2) RaiseParseError(__LINE__, "YINS::YFirewallRule::ParseRule");
  m_action = TQ::YUtil::Lowerify(fields[0]);
  // The field count is tied to the action only for create and remove; another word with two or
  // more fields passes here and is refused in Execute.
  if (m_action == "create" && fields.size() != 3)
    RaiseParseError(__LINE__, "YINS::YFirewallRule::ParseRule");
  if (m_action == "remove" && fields.size() != 2)
    RaiseParseError(__LINE__, "YINS::YFirewallRule::ParseRule");
  m_ruleName = ExpandMacros(fields[1]);
  if (m_action == "create") m_programPath = ExpandMacros(fields[2]);
}

TQ::YString YFirewallRule::Description() const {
  return (m_action == "create" ? "Create firewall rule for process: "
                               : "Delete firewall rule for process: ") +
         m_programPath;
}

void YFirewallRule::Execute() {
  if (m_action != "create" && m_action != "remove")
    RaiseInstallError(INS_EXC, kBadRule, __LINE__, "YINS::YFirewallRule::Execute", m_action);
  // Only a program the run installed is let through.
  if (m_action == "create") m_manager->CheckTargetPath(m_programPath);
  // The firewall calls need COM on this thread.
  platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
  try {
    // Removing first also for create means that a repeated run replaces the rules of the name
    // instead of adding to them.
    TQ::YWinUtil::RemoveApplicationFirewallRule(m_ruleName);
    if (m_action == "create") TQ::YWinUtil::AddApplicationFirewallRule(m_programPath, m_ruleName);
  } catch (...) {
    platform::CoUninitialize();
    throw;
  }
  platform::CoUninitialize();
}

}  // namespace YINS
