/*
 * Pulls another section's rules into the manager's list while this rule is being initialized.
 */
#include "ins/section_rule.h"

#include "ins/install_rule_manager_base.h"

namespace YINS {

YSectionRule::YSectionRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, manager->ExpandMacros(text)) {}

void YSectionRule::Initialize() {
  if (m_initialized) return;
  // Set before loading, so a nested call on this rule returns at once.
  m_initialized = true;
  m_manager->LoadSection(m_text);
  YInstallRule::Initialize();
}

}  // namespace YINS
