// The volume the machine boots from, and whether it boots through EFI.
#include <string>
#include <vector>

#include "platform/registry_security.h"
#include "sup++/config/y_profile.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {
namespace YWinUtil {

namespace {

// The volume that "SystemPartition" of HKLM "SYSTEM\Setup" names (a device
// path such as \Device\HarddiskVolume1).
YString SystemPartitionVolume() {
  YRegistry setup;
  setup.Open(HKEY_LOCAL_MACHINE, YString("SYSTEM\\Setup"), 0, platform::KEY_READ);
  std::string device = setup.GetValueString(YString("SystemPartition"));
  if (!device.empty() && device[0] == '\\') device.erase(0, 1);
  return YVolUtil::GetUniqueVolumeNameForPath(YString("\\\\?\\GLOBALROOT\\" + device));
}

}  // namespace

bool IsEfiBoot() {
  std::vector<YDisk> disks;
  YDisk::BuildDiskList(disks, 0);
  for (const YDisk& disk : disks)
    if (disk.HasESP()) return true;
  return false;
}

YString GetBootVolume() {
  if (YUtil::GlobalCheckCommandlineOption(YString("-drDebug"))) {
    YProfile profile;
    const YString debugPath = profile.GetString(YString("configuration"), YString("drDebugPath"));
    if (!debugPath.empty()) return YVolUtil::GetUniqueVolumeNameForPath(debugPath);
    return SystemPartitionVolume();
  }
  YGlobal* global = SvcGetGlobal();
  if (global && global->GetWinpeUtil().IsWinpeMode()) return YString("X:\\");
  return SystemPartitionVolume();
}

}  // namespace YWinUtil
}  // namespace TQ
