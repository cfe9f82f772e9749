/*
 * Finds the volume that holds a path and reports the free bytes there in whole MiB, rounded down.
 */
#include "sup/osd/osd_disk_space.h"

#include <string>

#include "platform/disk_space.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_volume.h"

namespace {

constexpr uint32_t kMountPathSize = 4097;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

uint32_t OsdGetDiskFreeSpace(const char* path, uint32_t* mebibytes) {
  *mebibytes = 0;
  std::string volume(kMountPathSize, '\0');
  if (SvcExtGetVolumePathName(path, kMountPathSize, &volume[0]) == SVC_OK) {
    // The buffer is cut at its terminator, as the string would otherwise keep all 4097 characters.
    volume.resize(volume.find('\0'));
  } else {
    volume = path ? path : "";
    // For example, /data/file becomes /data, and a text without a separator becomes empty.
    size_t last = volume.find_last_of("\\/");
    volume.resize(last == std::string::npos ? 0 : last);
  }
  if (volume.size() > 3 && volume[0] != '\\' && IsSeparator(volume.back())) volume.pop_back();

  uint64_t bytes = 0;
  uint32_t error = platform::FreeBytesAvailable(volume, &bytes);
  if (error != 0) {
    Msg(CRITICAL, "Sup: Failed to get disk free space (LastError: %lu)", error);
    return SvcExtMapOsError(error, SVC_NOT_INITIALISED);
  }
  uint64_t mib = bytes >> 20;
  *mebibytes = mib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(mib);
  return SVC_OK;
}
