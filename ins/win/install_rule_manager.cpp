/*
 * Builds the Windows-only rule objects by type word and leaves other types to the base class.
 */
#include "ins/win/install_rule_manager.h"

#include "ins/win/firewall_rule.h"
#include "ins/win/registry_rule.h"

namespace YINS {

YInstallRuleManager::YInstallRuleManager(YInstaller* installer)
    : YInstallRuleManagerBase(installer) {}

YInstallRuleManager::~YInstallRuleManager() {}

void YInstallRuleManager::AddRule(const TQ::YString& type, const TQ::YString& text) {
  // The lock lives until return, so building and adding a rule are one step to other threads
  // taking it.
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (type == "registry")
    YInstallRuleManagerBase::AddRule(new YRegistryRule(this, text));
  else if (type == "firewall")
    YInstallRuleManagerBase::AddRule(new YFirewallRule(this, text));
  else
    YInstallRuleManagerBase::AddRule(type, text);
}

}  // namespace YINS
