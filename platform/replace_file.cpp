/*
 * Swaps a file's text through a sibling ".new" file, with one error variable that skips the later
 * steps once a step has failed.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host_error.h"
#include "platform/types.h"

namespace platform {

uint32_t ReplaceFile(const std::string& file, const std::string& text) {
  const std::string temp = file + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  uint32_t error = ERROR_SUCCESS;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    error = errno ? Win32ErrorFromErrno(errno) : ERROR_DISK_FULL;
  // Without the flush, a crash soon after the rename could leave the file's name on text that
  // never reached the disk.
  if (error == ERROR_SUCCESS && fsync(fd) != 0) error = Win32ErrorFromErrno(errno);
  close(fd);
  if (error == ERROR_SUCCESS && std::rename(temp.c_str(), file.c_str()) != 0)
    error = Win32ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) unlink(temp.c_str());
  return error;
}

}  // namespace platform
