// YINS::YDirectoryRule ("directory=create,path" or "directory=delete,path",
// the operation in any case): creates a folder with its missing parents, or
// deletes the files directly in it and then the folder when it is empty.
// The whole text is macro-expanded before it is cut. Other operations parse
// and do nothing.
//
// Parse: exactly two fields, else INS_EXC 7000 with the rule text. Execute:
// a path outside the run's target (CRITICAL, 36) and enumeration errors;
// failed deletions and the creation's status are passed over.
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YDirectoryRule : public YInstallRule {
 public:
  YDirectoryRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YDirectoryRule(const YDirectoryRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override;

 protected:
  void ParseRule(const std::vector<TQ::YString>& fields) override;

 private:
  TQ::YString m_path;
  TQ::YString m_operation;
};

}  // namespace YINS
