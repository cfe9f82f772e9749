// Moves and deletions at the next boot, kept where Windows keeps them: the
// REG_MULTI_SZ value "PendingFileRenameOperations" of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager (and its
// continuations ...2, ...3), pairs of "\??\source" and "" (delete),
// "\??\target" (move) or "!\??\target" (move, replacing the target).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum : uint32_t {
  MOVEFILE_REPLACE_EXISTING = 0x1,
  MOVEFILE_COPY_ALLOWED = 0x2,
  MOVEFILE_DELAY_UNTIL_REBOOT = 0x4,
};

// MoveFileExW: with MOVEFILE_DELAY_UNTIL_REBOOT the pair is appended to
// the list (newPath null: a deletion); otherwise the entry moves now
// (replacing an existing file with MOVEFILE_REPLACE_EXISTING). A Win32
// error.
uint32_t MoveFileEx(const std::string& existing, const char* newPath, uint32_t flags);

// The boot: carries out the pairs in order, skipping any that cannot be,
// and removes the values.
void CarryOutPendingFileRenames();

}  // namespace platform
