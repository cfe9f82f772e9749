// YINS::YInstallRuleManager: the rule manager the installer owns. Until the
// Windows rule types are built it makes the portable types only, so
// "registry" and "firewall" lines are unknown rules
// (install_rule_manager_least.cpp).
#pragma once

#include "ins/install_rule_manager_base.h"

namespace YINS {

class YInstallRuleManager : public YInstallRuleManagerBase {
 public:
  explicit YInstallRuleManager(YInstaller* installer);
  ~YInstallRuleManager() override;

  using YInstallRuleManagerBase::AddRule;
  void AddRule(const TQ::YString& type, const TQ::YString& text) override;
};

}  // namespace YINS
