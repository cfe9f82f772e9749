/*
 * Edits profile files on behalf of a rule. Parsing fills only the parts its operation uses, and
 * Execute checks the profile's path against the target before it opens or creates anything.
 */
#include "ins/profile_rule.h"

#include "ins/install_error.h"
#include "ins/install_rule_manager_base.h"
#include "sup++/config/y_profile.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_file_util.h"

namespace YINS {

// Because expansion precedes the cut, a comma inside a macro's value separates fields. It is also
// why ParseRule takes the file name without expanding it again.
YProfileRule::YProfileRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, manager->ExpandMacros(text)) {}

void YProfileRule::ParseRule(const std::vector<TQ::YString>& fields) {
  const size_t n = fields.size();
  if (n < 2 || n == 3 || n > 5) RaiseParseError(__LINE__, "YINS::YProfileRule::ParseRule");
  m_operation = TQ::YUtil::Lowerify(fields[0]);
  m_file = fields[1];
  if (m_operation == "put" && n == 5) {
    m_section = ExpandMacros(fields[2]);
    m_key = ExpandMacros(fields[3]);
    m_value = ExpandMacros(fields[4]);
  } else if (m_operation == "remove_file" && n == 4) {
    m_section = ExpandMacros(fields[2]);
    m_value = ExpandMacros(fields[3]);
  }
  if (m_operation != "create" && m_operation != "put" && m_operation != "remove_file")
    RaiseInstallError(INS_EXC, 7000, __LINE__, "YINS::YProfileRule::ParseRule", m_operation);
}

TQ::YString YProfileRule::Description() const {
  if (m_operation == "create") return "Create profile " + m_file;
  return "Put profile option " + m_key + "=" + m_value;
}

void YProfileRule::Execute() {
  m_manager->CheckTargetPath(m_file);
  if (m_operation == "create") {
    TQ::YProfile profile(TQ::YProfile::CLOSED);
    profile.Create(m_file);
    profile.Close();
  } else if (m_operation == "put") {
    TQ::YProfile profile(m_file);
    profile.PutString(m_section, m_key, m_value);
    profile.Close();
  } else if (m_operation == "remove_file") {
    TQ::YProfile profile(m_file);
    profile.BeginKeyEnum(m_section, nullptr);
    while (profile.EnumKey(nullptr, false)) {
      // A substring test, not a comparison of names: a match of "a.dll" also selects
      // "C:\T\data.dll".
      if (profile.GetValue().find(m_value) == TQ::YString::npos) continue;
      // This path comes from the profile's contents, not from the rule, so the check made on
      // m_file does not cover it.
      m_manager->CheckTargetPath(profile.GetValue());
      TQ::YFileUtil::DeleteFileW(profile.GetValue());
      // The line goes after its file: if the deletion throws, the profile still names the file.
      profile.DeleteKey(m_section, profile.GetKey());
    }
    profile.Close();
  }
}

}  // namespace YINS
