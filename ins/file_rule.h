// YINS::YFileRule ("file=copy,name,folder,target folder[,target name]" or
// "file=delete,name,folder"): copies or deletes one file, or every file of
// a folder matching a "*"/"?" pattern (not recursive). Copies move 64 KiB a
// step, report progress after each and stop when the run is cancelled,
// deleting the partly written target. A copy takes the host permission bits
// of its source. Other operations parse and do nothing.
//
// Parse: 3 to 5 fields, else INS_EXC 7000 with the rule text. Execute:
// paths outside the run's places (CRITICAL, 36), open/read/write errors
// unchanged, a failed delete (INS_EXC, its status).
#pragma once

#include "ins/install_rule.h"

namespace YINS {

class YFileRule : public YInstallRule {
 public:
  YFileRule(YInstallRuleManagerBase* manager, const TQ::YString& text);
  YFileRule(const YFileRule& other) = default;

  void Execute() override;
  TQ::YString Description() const override;

 protected:
  void ParseRule(const std::vector<TQ::YString>& fields) override;
  void CopyFileW(const TQ::YString& source, const TQ::YString& target);
  void CopyWildcard(const TQ::YString& patternPath, const TQ::YString& targetFolder);
  void DeleteFileW(const TQ::YString& path);
  void DeleteWildcard(const TQ::YString& folder, const TQ::YString& pattern);
  void UpdateStatus(const TQ::YString& path, double percent);

 private:
  TQ::YString m_operation;
  TQ::YString m_fileName;
  TQ::YString m_folder;
  TQ::YString m_targetFolder;
  TQ::YString m_targetName;
};

}  // namespace YINS
