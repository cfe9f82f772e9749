#include "sup++/win/file_util_least.h"

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_file.h"

namespace TQ {
namespace YFileUtil {

namespace {

const char kSource[] = "sup++\\win\\YFileUtil";

// Read and write, opened or created, as the backup opens do.
HANDLE OpenForBackup(const YString& path, uint32_t line, const char* function) {
  HANDLE handle = SvcExtCreateFile(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                   platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                   platform::OPEN_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    YRaise(CRITICAL, platform::GetLastError(), 2, line, kSource, function);
  return handle;
}

}  // namespace

uint64_t GetFileSize(const YString& path) {
  HANDLE handle = OpenForBackup(path, __LINE__, "TQ::YFileUtil::GetFileSize");
  uint64_t size = 0;
  uint32_t error = platform::Files()->GetFileSize(handle, &size);
  SvcExtCloseFile(handle);
  if (error != ERROR_SUCCESS)
    YRaise(CRITICAL, error, 2, __LINE__, kSource, "TQ::YFileUtil::GetFileSize");
  return size;
}

void SetFileCompressed(const YString& path) {
  HANDLE handle = OpenForBackup(path, __LINE__, "TQ::YFileUtil::SetFileCompressed");
  SvcExtCloseFile(handle);
}

}  // namespace YFileUtil
}  // namespace TQ
