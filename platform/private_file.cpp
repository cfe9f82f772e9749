#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/entry_place.h"
#include "platform/host_error.h"
#include "platform/types.h"

namespace platform {

uint32_t CreatePrivateFile(const std::string& windowsPath, const void* data, uint32_t length) {
  EntryPlace place;
  uint32_t error = FindEntryPlace(windowsPath, EntryUse::Create, &place);
  if (error != ERROR_SUCCESS) return error;
  static std::atomic<uint32_t> s_count{0};
  const std::string temporary =
      place.name + "." + std::to_string(getpid()) + "." + std::to_string(++s_count) + ".new";
  int fd = openat(place.folder, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  // The umask may have taken bits away, never added any; state the mode.
  bool ok = fchmod(fd, 0600) == 0;
  const char* bytes = static_cast<const char*>(data);
  for (uint32_t done = 0; ok && done < length;) {
    ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<uint32_t>(n);
  }
  if (ok) ok = fsync(fd) == 0;
  int saved = errno;
  close(fd);
  // A link never replaces an existing file: a racing creator's file wins.
  if (ok && linkat(place.folder, temporary.c_str(), place.folder, place.name.c_str(), 0) != 0) {
    ok = false;
    saved = errno;
  }
  unlinkat(place.folder, temporary.c_str(), 0);
  if (ok) return ERROR_SUCCESS;
  if (saved == EEXIST) return ERROR_ALREADY_EXISTS;
  return Win32ErrorFromErrno(saved);
}

uint32_t CreatePrivateFolder(const std::string& windowsPath) {
  EntryPlace place;
  uint32_t error = FindEntryPlace(windowsPath, EntryUse::Create, &place);
  if (error != ERROR_SUCCESS) return error;
  if (mkdirat(place.folder, place.name.c_str(), 0700) != 0)
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno);
  // The umask may have taken bits away, never added any; state the mode.
  if (fchmodat(place.folder, place.name.c_str(), 0700, 0) != 0) return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace platform
