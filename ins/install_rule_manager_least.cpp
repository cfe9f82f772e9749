// The least form of the Windows rule manager: every type goes to the
// portable factory.
#include "ins/install_rule_manager.h"

namespace YINS {

YInstallRuleManager::YInstallRuleManager(YInstaller* installer)
    : YInstallRuleManagerBase(installer) {}

YInstallRuleManager::~YInstallRuleManager() {}

void YInstallRuleManager::AddRule(const TQ::YString& type, const TQ::YString& text) {
  YInstallRuleManagerBase::AddRule(type, text);
}

}  // namespace YINS
