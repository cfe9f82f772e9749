// YINS::YProfileRule ("profile=create,file", "profile=put,file,section,
// key,value", "profile=remove_file,file,section,match", the operation in
// any case): creates a profile file, sets one key, or deletes every file
// named by a value of the section that contains match, with its line. The
// whole text is macro-expanded before it is cut; section, key, value and
// match once more.
//
// Parse: 2, 4 or 5 fields (INS_EXC 7000 with the rule text) and one of the
// three operations (INS_EXC 7000 with the operation); a put without five
// or a remove_file without four fields parses with empty parts. Execute:
// paths outside the run's target (CRITICAL, 36); profile and deletion
// errors unchanged.
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YProfileRule : public YInstallRule {
 public:
  YProfileRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YProfileRule(const YProfileRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override;

 protected:
  void ParseRule(const std::vector<TQ::YString>& fields) override;

 private:
  TQ::YString m_operation;
  TQ::YString m_file;
  TQ::YString m_section;
  TQ::YString m_key;
  TQ::YString m_value;
};

}  // namespace YINS
