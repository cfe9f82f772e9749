/*
 * Translates both Windows paths, then copies the nine permission bits with stat and chmod. The
 * target stays untouched unless both translations and the stat succeed, and errno belongs to
 * whichever call failed.
 */
#include "platform/host_permissions.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/host_error.h"
#include "platform/types.h"
#include "platform/win_path.h"

namespace platform {

uint32_t CopyHostPermissions(const std::string& sourcePath, const std::string& targetPath) {
  std::string source, target;
  uint32_t error = ToHostPath(sourcePath, &source);
  if (error == ERROR_SUCCESS) error = ToHostPath(targetPath, &target);
  if (error != ERROR_SUCCESS) return error;
  struct stat st;
  if (stat(source.c_str(), &st) != 0 || chmod(target.c_str(), st.st_mode & 0777) != 0)
    return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace platform
