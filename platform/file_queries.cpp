#include "platform/file_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// The host path the descriptor of a file handle reaches.
uint32_t HostPathOf(HANDLE handle, std::string* host) {
  int fd = HostDescriptor(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return Win32ErrorFromErrno(errno);
  host->assign(target, size_t(n));
  return ERROR_SUCCESS;
}

LARGE_INTEGER Ticks(const struct timespec& ts) {
  FILETIME ft = ToFileTime(ts);
  LARGE_INTEGER value;
  value.QuadPart = int64_t(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
  return value;
}

}  // namespace

uint32_t CreateSymbolicLink(const std::string& link, const std::string& target) {
  std::string hostLink;
  uint32_t error = ToHostPath(link, &hostLink);
  if (error != ERROR_SUCCESS) return error;
  std::string hostTarget;
  const bool absolute = target.size() >= 2 && (target[1] == ':' || target[0] == '\\');
  if (absolute) {
    error = ToHostPath(target, &hostTarget);
    if (error != ERROR_SUCCESS) return error;
  } else {
    hostTarget = target;
    for (char& c : hostTarget)
      if (c == '\\') c = '/';
  }
  if (hostTarget.empty()) return ERROR_INVALID_PARAMETER;
  if (symlink(hostTarget.c_str(), hostLink.c_str()) != 0) {
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;
    return Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

uint32_t GetFinalPath(HANDLE handle, uint32_t flags, std::string* path) {
  std::string host;
  uint32_t error = HostPathOf(handle, &host);
  if (error != ERROR_SUCCESS) return error;
  const std::string dos = ToWindowsPath(host);  // "X:\..."
  if (dos.size() < 3 || dos[1] != ':') return ERROR_PATH_NOT_FOUND;
  const char letter = dos[0];
  const std::string rest = dos.substr(2);  // "\dir\file"
  switch (flags & 0x7) {
    case VOLUME_NAME_DOS:
      *path = "\\\\?\\" + dos;
      return ERROR_SUCCESS;
    case VOLUME_NAME_GUID: {
      std::string volume;  // "\\?\Volume{...}\"
      if (!VolumeGuidPath(letter, &volume)) return ERROR_PATH_NOT_FOUND;
      *path = volume + rest.substr(1);
      return ERROR_SUCCESS;
    }
    case VOLUME_NAME_NT: {
      uint32_t number = 0;
      if (!VolumeNumber(letter, &number)) return ERROR_PATH_NOT_FOUND;
      *path = "\\Device\\HarddiskVolume" + std::to_string(number) + rest;
      return ERROR_SUCCESS;
    }
    case VOLUME_NAME_NONE:
      *path = rest;
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

uint32_t GetFileInformation(HANDLE handle, uint32_t infoClass, void* buffer, uint32_t size) {
  int fd = HostDescriptor(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  if (infoClass != FileBasicInfo && infoClass != FileStandardInfo) return ERROR_INVALID_PARAMETER;
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return Win32ErrorFromErrno(errno);
  const bool directory = S_ISDIR(sx.stx_mode);
  if (infoClass == FileStandardInfo) {
    if (size < sizeof(FILE_STANDARD_INFO)) return ERROR_BAD_LENGTH;
    FILE_STANDARD_INFO info = {};
    info.AllocationSize.QuadPart = directory ? 0 : int64_t(sx.stx_blocks * 512);
    info.EndOfFile.QuadPart = directory ? 0 : int64_t(sx.stx_size);
    info.NumberOfLinks = sx.stx_nlink;
    info.Directory = directory ? 1 : 0;
    std::memcpy(buffer, &info, sizeof info);
    return ERROR_SUCCESS;
  }
  if (size < sizeof(FILE_BASIC_INFO)) return ERROR_BAD_LENGTH;
  std::string host;
  uint32_t error = HostPathOf(handle, &host);
  if (error != ERROR_SUCCESS) return error;
  uint32_t attributes = 0;
  error = Files()->GetAttributes(ToWindowsPath(host), &attributes);
  if (error != ERROR_SUCCESS) return error;
  const auto time = [](const struct statx_timestamp& t) {
    struct timespec ts = {time_t(t.tv_sec), long(t.tv_nsec)};
    return Ticks(ts);
  };
  FILE_BASIC_INFO info = {};
  info.CreationTime = time((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
  info.LastAccessTime = time(sx.stx_atime);
  info.LastWriteTime = time(sx.stx_mtime);
  info.ChangeTime = time(sx.stx_ctime);
  info.FileAttributes = attributes;
  std::memcpy(buffer, &info, sizeof info);
  return ERROR_SUCCESS;
}

}  // namespace platform
