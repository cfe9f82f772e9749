/*
 * Copies or deletes files as one rule asks, either a single file or those that match a pattern.
 * ParseRule fills the fields, and Execute picks the single or the wildcard form. The wildcard
 * forms hand each match to CopyFileW or DeleteFileW, so every file gets its own path checks and
 * status text.
 */
#include "ins/file_rule.h"

#include <algorithm>

#include "ins/install_error.h"
#include "ins/install_rule_manager_base.h"
#include "sup++/file/y_file.h"
#include "sup++/file/y_file_enum.h"
#include "sup++/util/path_util.h"
#include "sup/file/file_api.h"
#include "sup/osd/osd_file.h"

namespace YINS {

namespace {

// The copy looks for a cancel and reports progress once per step of this many bytes.
const uint64_t kCopyStep = 65536;

TQ::YString InFolder(const TQ::YString& folder, const TQ::YString& name) {
  return TQ::YUtil::AppendPathSep(folder, "\\") + name;
}

bool IsPattern(const TQ::YString& name) { return name.find_first_of("*?") != TQ::YString::npos; }

}  // namespace

YFileRule::YFileRule(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text) {}

// Macros are expanded field by field after the cut, so a comma in a macro's value cannot shift the
// fields. Without a fifth field the copy keeps the source's name.
void YFileRule::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() < 3 || fields.size() > 5)
    RaiseParseError(__LINE__, "YINS::YFileRule::ParseRule");
  m_operation = fields[0];
  m_fileName = ExpandMacros(fields[1]);
  m_folder = ExpandMacros(fields[2]);
  m_targetFolder = fields.size() > 3 ? ExpandMacros(fields[3]) : TQ::YString();
  m_targetName = fields.size() > 4 ? ExpandMacros(fields[4]) : m_fileName;
}

TQ::YString YFileRule::Description() const {
  return "File " + m_operation + " " + InFolder(m_folder, m_fileName) + " to " + m_targetFolder;
}

// The operation is compared as written, so "Copy" matches neither branch and nothing happens. A
// pattern copy ignores m_targetName, as each match keeps its own name.
void YFileRule::Execute() {
  if (m_operation == "copy") {
    if (IsPattern(m_fileName))
      CopyWildcard(InFolder(m_folder, m_fileName), m_targetFolder);
    else
      CopyFileW(InFolder(m_folder, m_fileName), InFolder(m_targetFolder, m_targetName));
  } else if (m_operation == "delete") {
    if (IsPattern(m_fileName))
      DeleteWildcard(m_folder, m_fileName);
    else
      DeleteFileW(InFolder(m_folder, m_fileName));
  }
}

void YFileRule::CopyFileW(const TQ::YString& source, const TQ::YString& target) {
  // Both checks come before the target is created, so a refused path leaves an existing target
  // untouched.
  m_manager->CheckSourcePath(source);
  m_manager->CheckTargetPath(target);
  m_manager->SetCurrentRuleStatus("Copying file " + target);
  TQ::YFile in;
  in.OpenForRead(source);
  TQ::YFile out;
  out.Create(target);
  const uint64_t length = in.GetLength();
  // A file of 150000 bytes goes in steps of 65536, 65536 and 18928, reported as about 43.7, 87.4
  // and 100 percent. An empty file skips the loop, so the division never sees a zero length.
  for (uint64_t offset = 0; offset < length;) {
    if (m_manager->IsCancelled()) break;
    const uint64_t step = std::min(length - offset, kCopyStep);
    out.Copy(in, offset, static_cast<uint32_t>(step));
    offset += step;
    UpdateStatus(source, static_cast<double>(offset) / static_cast<double>(length) * 100.0);
  }
  UpdateStatus(source, 100.0);
  in.Close();
  out.Close();
  // Asked again after both files are closed: a cancel removes the target, even when it came after
  // the last step.
  if (m_manager->IsCancelled()) {
    SvcDeleteFile(0, target.c_str());
    return;
  }
  const uint32_t status = OsdCopyEntryPermissions(source.c_str(), target.c_str());
  // Failing to copy the permissions is only logged, and the copied file stays.
  if (status != 0) Log("Failed to copy the permissions of " + source + " to " + target);
}

void YFileRule::CopyWildcard(const TQ::YString& patternPath, const TQ::YString& targetFolder) {
  TQ::YFileEnum entries(patternPath, false, false);
  while (entries.Enum()) {
    if (!entries.IsFile()) continue;
    const TQ::YString path = entries.GetPath();
    CopyFileW(path, InFolder(targetFolder, TQ::YUtil::GetFileFromPath(path, "\\")));
  }
}

void YFileRule::DeleteFileW(const TQ::YString& path) {
  m_manager->CheckTargetPath(path);
  m_manager->SetCurrentRuleStatus("Deleting file " + path);
  const uint32_t status = SvcDeleteFile(0, path.c_str());
  // The error also ends a wildcard deletion at the first file that fails, leaving later matches in
  // place.
  if (status != 0) RaiseInstallError(INS_EXC, status, __LINE__, "YINS::YFileRule::DeleteFileW");
}

void YFileRule::DeleteWildcard(const TQ::YString& folder, const TQ::YString& pattern) {
  // A missing folder counts as nothing to delete, not as an error.
  if (!TQ::YFileBase::DoesFileExist(folder)) return;
  TQ::YFileEnum entries(folder, pattern, false, false);
  while (entries.Enum())
    if (entries.IsFile()) DeleteFileW(entries.GetPath());
}

void YFileRule::UpdateStatus(const TQ::YString& path, double percent) {
  m_manager->SetCurrentRuleStatus("Copying file " + TQ::YUtil::GetFileFromPath(path, "\\"),
                                  percent);
}

}  // namespace YINS
