/*
 * Carries out one directory rule. ParseRule stores the operation and the path, and Execute acts on
 * them, so parsing has to come first. For either operation the manager checks the path before
 * anything on disk changes, and it is told of each step as the current status.
 */
#include "ins/directory_rule.h"

#include "ins/install_rule_manager_base.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file.h"
#include "sup++/file/y_file_enum.h"
#include "sup++/util/util_wrappers.h"
#include "sup/config/path_map.h"
#include "sup/file/file_api.h"

namespace YINS {

YDirectoryRule::YDirectoryRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, manager->ExpandMacros(text)) {}

void YDirectoryRule::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() != 2) RaiseParseError(__LINE__, "YINS::YDirectoryRule::ParseRule");
  // Execute and Description compare with lowercase literals, so "DELETE" in a rule acts as
  // "delete".
  m_operation = TQ::YUtil::Lowerify(fields[0]);
  m_path = fields[1];
}

TQ::YString YDirectoryRule::Description() const {
  return (m_operation == "delete" ? "Delete path " : "Create path ") + m_path;
}

void YDirectoryRule::Execute() {
  if (m_operation == "create") {
    m_manager->CheckTargetPath(m_path);
    m_manager->SetCurrentRuleStatus("Creating directory " + m_path);
    SvcCreateDirectory(0, m_path.c_str(), 1);
  } else if (m_operation == "delete") {
    m_manager->CheckTargetPath(m_path);
    TQ::YFileEnum entries;
    entries.Start(m_path, "*", false, false);
    while (entries.Enum()) {
      // Subfolders are passed over, so a folder that holds one is not empty when its own deletion
      // is tried below.
      if (!entries.IsFile()) continue;
      const TQ::YString path = entries.GetPath();
      m_manager->SetCurrentRuleStatus("Deleting file " + path);
      try {
        TQ::YFileBase::DeleteFileW(path);
      } catch (const TQ::YError&) {
        // An undeletable file stays, and so does its folder.
      }
    }
    m_manager->SetCurrentRuleStatus("Deleting directory " + m_path);
    SvcDeleteDirectory(0, m_path.c_str(), 0);
  }
}

}  // namespace YINS
