// YINS::YSectionRule ("section=<name>"): loads the named section (and its
// processor variant) in place of its line when it is added, so the
// included rules come before it; it does nothing itself and does not count.
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YSectionRule : public YInstallRule {
 public:
  // The text is macro-expanded at once: it is the section's name.
  YSectionRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YSectionRule(const YSectionRule& other) = default;

  void Execute() override {}
  // Once: the manager's LoadSection(text), then the base's Initialize.
  void Initialize() override;
  TQ::YString Description() const override { return "Include section " + m_text; }
  bool ShouldCount() const override { return false; }
};

}  // namespace YINS
