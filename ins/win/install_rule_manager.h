// YINS::YInstallRuleManager: the rule manager the installer owns. Beyond
// the portable rule types it makes "registry" (YINS::YRegistryRule) and
// "firewall" (YINS::YFirewallRule) rules, types matched exactly.
#pragma once

#include "ins/install_rule_manager_base.h"

namespace YINS {

class YInstallRuleManager : public YInstallRuleManagerBase {
 public:
  explicit YInstallRuleManager(YInstaller* installer);
  ~YInstallRuleManager() override;

  using YInstallRuleManagerBase::AddRule;
  // Holds the manager's lock for the whole call.
  void AddRule(const TQ::YString& type, const TQ::YString& text) override;
};

}  // namespace YINS
