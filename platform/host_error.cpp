/*
 * Translates errno values through one table into Win32 codes and keeps one last-error slot per
 * thread. A failure on one thread is therefore not seen by GetLastError on another.
 */
#include "platform/host_error.h"

#include <cerrno>

#include "platform/types.h"

namespace platform {

namespace {
thread_local uint32_t t_lastError = 0;

struct ErrnoRow {
  int err;
  uint32_t win32;
};

// Several errno values share a code, so the mapping cannot be reversed: EACCES and EPERM both give
// ERROR_ACCESS_DENIED.
const ErrnoRow kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_INVALID_NAME},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {ENODEV, ERROR_NOT_READY},
    {ENXIO, ERROR_NOT_READY},
};
}  // namespace

uint32_t Win32ErrorFromErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable)
    if (row.err == err) return row.win32;
  return ERROR_INVALID_FUNCTION;
}

uint32_t SetLastErrorFromErrno() {
  // errno has to be read before any other library call, which could overwrite it.
  t_lastError = Win32ErrorFromErrno(errno);
  return t_lastError;
}

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t code) { t_lastError = code; }

}  // namespace platform
