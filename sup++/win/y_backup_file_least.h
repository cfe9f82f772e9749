// Least form of the backup file (TQ::YBackupFile): only the stat open that
// TQ::YFileUtil::GetFileInode falls back to, and the inode it reads.
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"
#include "sup++/win/y_win_handle.h"

namespace TQ {

class YBackupFile {
 public:
  // Opens the entry with OpenForStat(path, options) whatever openMode says
  // (the callers ask for stat mode, 3). Throws what that open throws.
  YBackupFile(const YString& path, uint32_t openMode, uint32_t options);
  YBackupFile(const YBackupFile&) = delete;
  YBackupFile& operator=(const YBackupFile&) = delete;

  // The 64-bit file id. Throws (CRITICAL, the Win32 error) when the facts
  // cannot be read.
  uint64_t GetInode() const;

 private:
  YWinUtil::YWinHandle m_handle;
};

}  // namespace TQ
