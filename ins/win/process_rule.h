// YINS::YProcessRule: the process rule as the rule manager makes it. A
// 32-bit process on 64-bit Windows 6.x runs it with the calling thread's
// file-system redirection switched off, so that the programs and paths it
// names reach the 64-bit system folders; the redirection is restored also
// when the rule throws.
#pragma once

#include "ins/process_rule_base.h"

namespace YINS {

class YProcessRule : public YProcessRuleBase {
 public:
  using YProcessRuleBase::YProcessRuleBase;
  YProcessRule(const YProcessRule& other) = default;

  void Execute() override;
};

}  // namespace YINS
