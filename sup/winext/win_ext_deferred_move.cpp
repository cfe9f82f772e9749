// Moving and deleting at the next boot through Windows' list of pending
// file operations.
#include <string>

#include "platform/pending_file_renames.h"
#include "platform/types.h"
#include "sup/core/os_version.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_file.h"

namespace {

const uint32_t kNoSystemResources = 1450;
const uint32_t kWindows2000 = 0x500;

// Windows 2000 and older take no long-path prefix here.
std::string WithoutPrefix(const char* path) {
  std::string text = path;
  if (SvcGetOSVersion() <= kWindows2000 && text.compare(0, 4, "\\\\?\\") == 0) text.erase(0, 4);
  return text;
}

}  // namespace

uint32_t SvcExtDeferredMoveFile(const char* existing, const char* newPath, uint32_t replace) {
  if (!existing) return SvcExtMapOsError(ERROR_INVALID_PARAMETER, 82);
  uint32_t flags = platform::MOVEFILE_DELAY_UNTIL_REBOOT;
  if (!newPath || replace) flags |= platform::MOVEFILE_REPLACE_EXISTING;
  const std::string target = newPath ? WithoutPrefix(newPath) : std::string();
  const uint32_t error =
      platform::MoveFileEx(WithoutPrefix(existing), newPath ? target.c_str() : nullptr, flags);
  if (error == ERROR_SUCCESS) return 0;
  if (error == kNoSystemResources) return 156;
  return SvcExtMapOsError(error, 82);
}
