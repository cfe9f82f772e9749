// YINS::YRegistryRule: creates or deletes registry keys and values, or
// cleans the scheduled file renames of the target folder.
//
//   registry=clean
//   registry=create|delete,root,key                  a key (delete: with its subtree)
//   registry=create|delete,root,key,value name       create: the key; delete: the value
//   registry=create|delete,root,key,type,name,data   create: the key and the value
//
// Action, root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) and type (string,
// multistring with "|" between entries, dword, qword) are read without
// case; key, type, name and data are macro-expanded. Parse and execution
// errors are (INS_EXC, 7000). A delete logs a failing registry call and
// succeeds; so does a clean, which never fails.
#pragma once

#include "ins/install_rule.h"
#include "platform/registry.h"

namespace YINS {

class YRegistryRule : public YInstallRule {
 public:
  YRegistryRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YRegistryRule(const YRegistryRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override;

 protected:
  void ParseRule(const std::vector<TQ::YString>& fields) override;

 private:
  void CreateKey();
  void DeleteKey();
  // Drops the pending renames and deletions that concern the target.
  void CleanRegistryKeys();

  TQ::YString m_action;
  TQ::YString m_rootName;
  TQ::YString m_keyPath;
  TQ::YString m_valueType;
  TQ::YString m_valueName;
  TQ::YString m_valueData;
  HKEY m_root;
};

}  // namespace YINS
