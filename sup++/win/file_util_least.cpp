#include "sup++/win/file_util_least.h"

#include "platform/file_system.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {

namespace {

const char kSource[] = "sup++\\win\\YFileUtil";

// Read and write, opened or created, as the backup opens do.
HANDLE OpenForBackup(const YString& path, uint32_t line, const char* function) {
  HANDLE handle = nullptr;
  uint32_t error = platform::Files()->OpenFile(
      path.c_str(), platform::OPEN_READ | platform::OPEN_WRITE | platform::OPEN_ALWAYS_FLAG,
      &handle);
  if (error != ERROR_SUCCESS) YRaise(CRITICAL, error, 2, line, kSource, function);
  return handle;
}

}  // namespace

uint64_t GetFileSize(const YString& path) {
  HANDLE handle = OpenForBackup(path, __LINE__, "TQ::YFileUtil::GetFileSize");
  uint64_t size = 0;
  uint32_t error = platform::Files()->GetFileSize(handle, &size);
  platform::Files()->CloseFile(handle);
  if (error != ERROR_SUCCESS)
    YRaise(CRITICAL, error, 2, __LINE__, kSource, "TQ::YFileUtil::GetFileSize");
  return size;
}

void SetFileCompressed(const YString& path) {
  HANDLE handle = OpenForBackup(path, __LINE__, "TQ::YFileUtil::SetFileCompressed");
  platform::Files()->CloseFile(handle);
}

}  // namespace YFileUtil
}  // namespace TQ
