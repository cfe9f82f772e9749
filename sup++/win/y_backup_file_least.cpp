/*
 * Opens an entry for stat access and reads its file id through the handle the object holds.
 */
#include "sup++/win/y_backup_file_least.h"

#include "platform/file_queries.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup/trace/trace.h"

namespace TQ {

YBackupFile::YBackupFile(const YString& path, uint32_t /*openMode*/, uint32_t options)
    : m_handle(YFileUtil::OpenForStat(path, options)) {}

uint64_t YBackupFile::GetInode() const {
  platform::BY_HANDLE_FILE_INFORMATION info;
  platform::EntryTimes times;
  const uint32_t error = platform::ReadHandleFacts(m_handle.Value(), &info, &times);
  if (error != 0)
    YFileUtil::RaiseWin32(CRITICAL, error, true, __LINE__, "TQ::YBackupFile::GetInode");
  // The high half is widened before the shift so its bits survive: high 0x2 and low 0x10 give
  // 0x200000010.
  return uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

}  // namespace TQ
