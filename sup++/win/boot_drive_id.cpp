// The MBR signature of the disk the machine boots from.
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_drive_layout.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_disk.h"

namespace TQ {
namespace YWinUtil {

uint32_t GetBootDriveId() {
  static const char kFunction[] = "TQ::YWinUtil::GetBootDriveId";
  // A volume GUID path names no disk: the volume's disk is the one its
  // device reports.
  std::string volume = GetBootVolume();
  while (!volume.empty() && volume.back() == '\\') volume.pop_back();
  uint32_t disk = 0;
  const uint32_t status = SvcExtGetDiskIndexByPath(volume.c_str(), &disk);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, "sup++\\win\\YWinUtil", kFunction);
  YDriveLayout layout;
  layout.GetDriveLayout(YString("\\\\.\\PhysicalDrive" + std::to_string(disk)));
  if (!layout.IsMbr())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, "sup++\\win\\YWinUtil",
           kFunction);
  return layout.GetMbrDiskSignature();
}

}  // namespace YWinUtil
}  // namespace TQ
