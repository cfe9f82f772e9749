// The volume path query in its least form: every drive of the machine is
// one volume mounted at its drive root, so a path's volume is its drive.
#include <string>

#include "platform/disk_space.h"
#include "platform/types.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_volume.h"

uint32_t SvcExtGetVolumePathName(const char* path, uint32_t size, char* mountPath) {
  if (size) mountPath[0] = 0;
  std::string mount;
  uint32_t error = platform::VolumeMountPath(path ? path : "", &mount);
  if (error == ERROR_SUCCESS && mount.size() >= size) error = ERROR_INSUFFICIENT_BUFFER;
  if (error != ERROR_SUCCESS) return SvcExtMapOsError(error, SVC_OS_FAILURE);
  mount.copy(mountPath, mount.size());
  mountPath[mount.size()] = 0;
  return SVC_OK;
}
