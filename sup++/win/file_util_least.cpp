/*
 * Small file queries over the platform layer. GetFileSize and SetFileCompressed share
 * OpenForBackup, which creates a missing file, while the attribute query and OpenForStat leave the
 * disk as it is. Failures are thrown with the Win32 error; functions that open a handle for
 * themselves close it, and OpenForStat hands its handle to the caller.
 */
#include "sup++/win/file_util_least.h"

#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/win_util.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_file.h"

namespace TQ {
namespace YFileUtil {

namespace {

const char kSource[] = "sup++\\win\\YFileUtil";
// Sequential scan, backup semantics and the reparse point itself.
constexpr uint32_t kStatFlags = 0xA200000;

// Read and write, opened or created, as the backup opens do.
HANDLE OpenForBackup(const YString& path, uint32_t line, const char* function) {
  // OPEN_ALWAYS keeps the content of an existing file.
  HANDLE handle = SvcExtCreateFile(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                   platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                   platform::OPEN_ALWAYS, 0, nullptr);
  // The last error is read before another call can replace it; line and function come from the
  // caller, so the trace names the public function.
  if (handle == INVALID_HANDLE_VALUE)
    YRaise(CRITICAL, platform::GetLastError(), 2, line, kSource, function);
  return handle;
}

}  // namespace

uint64_t GetFileSize(const YString& path) {
  HANDLE handle = OpenForBackup(path, __LINE__, "TQ::YFileUtil::GetFileSize");
  uint64_t size = 0;
  uint32_t error = platform::Files()->GetFileSize(handle, &size);
  // Closed before the error is looked at, because the throw would leave the handle open.
  SvcExtCloseFile(handle);
  if (error != ERROR_SUCCESS)
    YRaise(CRITICAL, error, 2, __LINE__, kSource, "TQ::YFileUtil::GetFileSize");
  return size;
}

void SetFileCompressed(const YString& path) {
  HANDLE handle = OpenForBackup(path, __LINE__, "TQ::YFileUtil::SetFileCompressed");
  SvcExtCloseFile(handle);
}

uint32_t GetFileAttributesW(const YString& path) {
  uint32_t attributes = INVALID_FILE_ATTRIBUTES;
  const uint32_t error = platform::Files()->GetAttributes(path.c_str(), &attributes);
  if (error != ERROR_SUCCESS)
    YRaiseInfo(SUP_EXC, error, 2, __LINE__, kSource, "TQ::YFileUtil::GetFileAttributesW",
               path.c_str());
  return attributes;
}

HANDLE OpenForStat(const YString& path, uint32_t /*flags*/) {
  HANDLE handle = nullptr;
  // Access 0 asks for metadata only; a directory can be opened only with backup semantics, which
  // kStatFlags holds.
  const uint32_t error = platform::Files()->CreateFile(
      path.c_str(), 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
      platform::OPEN_EXISTING, kStatFlags, &handle);
  if (error != ERROR_SUCCESS)
    YRaiseInfo(SUP_EXC, error, 2, __LINE__, kSource, "TQ::YFileUtil::OpenForStat", path.c_str());
  return handle;
}

YString GetSymbolicLinkTargetFromHandle(const YWinUtil::YWinHandle& link) {
  std::string target;
  const uint32_t error = platform::GetFinalPath(link.Value(), platform::VOLUME_NAME_DOS, &target);
  if (error != ERROR_SUCCESS)
    YRaise(CRITICAL, error, 2, __LINE__, kSource, "TQ::YFileUtil::GetSymbolicLinkTargetFromHandle");
  // The final path may carry the long-path prefix, which is removed to give the plain DOS form.
  // The handle stays the caller's.
  return YWinUtil::RemovePrependedLongPathPrefix(YString(std::move(target)));
}

}  // namespace YFileUtil
}  // namespace TQ
