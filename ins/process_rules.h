// The rules that run programs and control services: YINS::YProcessRuleBase
// ("process=start,command line" or "process=stop,image name"), its
// Windows form YINS::YProcessRule, which the rule manager makes, and
// YINS::YServiceRule ("service=install,name,display name,description,
// program" or "service=remove|start|stop,name"). They parse and count;
// running them is not built yet (process_rules_least.cpp).
//
// Parse: a process rule needs exactly two fields (INS_EXC 7000 with the
// rule text); a service rule two or five (CRITICAL 7000, "Invalid service
// rule").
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

class YProcessRule : public YProcessRuleBase {
 public:
  using YProcessRuleBase::YProcessRuleBase;
  YProcessRule(const YProcessRule& other) = default;
};

class YServiceRule : public YInstallRule {
 public:
  YServiceRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YServiceRule(const YServiceRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override { return "Service control " + m_text; }

 private:
  void ParseRule(const std::vector<TQ::YString>& fields) override;

  TQ::YString m_operation;
  TQ::YString m_serviceName;
  TQ::YString m_displayName;
  TQ::YString m_description;
  TQ::YString m_programPath;
};

}  // namespace YINS
