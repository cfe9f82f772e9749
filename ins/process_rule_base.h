// YINS::YProcessRuleBase: "process=start,command line" runs the command
// line and waits until it ends (or the run is cancelled);
// "process=stop,image name" ends every running process of that image name.
// Exactly two fields (INS_EXC 7000 with the rule text). Another operation
// parses and does nothing. A started program's exit code and a failure to
// run it are not looked at; a stop that cannot end a process throws the
// kill's error. The rule manager makes the Windows form YINS::YProcessRule.
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YProcessRuleBase : public YInstallRule {
 public:
  YProcessRuleBase(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YProcessRuleBase(const YProcessRuleBase& other) = default;

  void Execute() override;
  TQ::YString Description() const override { return "Execute command " + m_text; }
  void ParseRule(const std::vector<TQ::YString>& fields) override;

 protected:
  TQ::YString m_operation;
  TQ::YString m_command;
};

}  // namespace YINS
