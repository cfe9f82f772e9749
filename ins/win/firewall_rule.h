// YINS::YFirewallRule: lets a program through the Windows firewall, or
// takes it out again.
//
//   firewall=create,rule name,program path   removes the rules of the name,
//                                            then adds them for the program
//   firewall=remove,rule name                removes every rule of the name
//
// Action read without case; name and path macro-expanded. Parse and
// execution errors are (INS_EXC, 7000); a program outside the run's target
// folder is refused (CRITICAL, 36); the firewall's own errors pass out.
// COM is initialised on the executing thread for the calls.
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YFirewallRule : public YInstallRule {
 public:
  YFirewallRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YFirewallRule(const YFirewallRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override;

 protected:
  void ParseRule(const std::vector<TQ::YString>& fields) override;

 private:
  TQ::YString m_action;
  TQ::YString m_programPath;
  TQ::YString m_ruleName;
};

}  // namespace YINS
