/*
 * Answers questions about open handles and makes symbolic links by turning handles and Windows
 * paths into host descriptors and paths. A handle yields its descriptor, and the descriptor yields
 * its current host path; attributes, times and the final Windows path are then looked up by that
 * path. ReadHandleFacts is the common base: GetFileInformation calls it and repacks its record
 * into the class asked for. Link creation settles the link's folder and the target first, then
 * makes either a host symlink or an entry with reparse data.
 */
#include "platform/file_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/entry_place.h"
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/ntfs_image.h"
#include "platform/reparse_data.h"
#include "platform/short_names.h"
#include "platform/snapshots.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// The host path the descriptor of a file handle reaches.
uint32_t HostPathOf(HANDLE handle, std::string* host) {
  // A handle that is no file gives descriptor -1, which comes back as ERROR_INVALID_HANDLE, so
  // callers need no check of their own.
  return HostPathOfDescriptor(HostDescriptor(handle), host);
}

// On an NTFS image a link is an entry with the volume's own reparse data,
// as Windows makes one (a host symlink() there makes none).
uint32_t ImageLink(const EntryPlace& link, const std::string& target, bool absolute) {
  if (link.exists) return ERROR_ALREADY_EXISTS;
  std::string hostTarget;
  struct stat st;
  // The target decides whether the entry is made as a folder or a file; one that cannot be
  // translated or does not exist counts as a file.
  const bool directory = ToHostPath(target, &hostTarget) == ERROR_SUCCESS &&
                         stat(hostTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const char* name = link.name.c_str();
  // Both calls fail when the name is taken, so an entry made by someone else after the check above
  // is not overwritten.
  const int made = directory ? mkdirat(link.folder, name, 0777)
                             : openat(link.folder, name,
                                      O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (made < 0)
    return errno == ENOENT ? uint32_t(ERROR_PATH_NOT_FOUND) : Win32ErrorFromErrno(errno);
  if (!directory) close(made);
  const std::vector<uint8_t> data =
      absolute ? SymbolicLinkReparseData(target, "\\??\\" + target, 0)
               : SymbolicLinkReparseData(target, target, SYMLINK_FLAG_RELATIVE);
  const uint32_t error = StoreReparseData(link.host, data);
  // Without its reparse data the entry would stay behind as a plain empty file or folder under the
  // link's name. A folder needs AT_REMOVEDIR to be unlinked.
  if (error != ERROR_SUCCESS) unlinkat(link.folder, name, directory ? AT_REMOVEDIR : 0);
  return error;
}

}  // namespace

uint32_t CreateSymbolicLink(const std::string& link, const std::string& target) {
  EntryPlace place;
  uint32_t error = FindEntryPlace(link, EntryUse::Create, &place);
  if (error != ERROR_SUCCESS) return error;
  std::string hostTarget;
  // "C:\data" and "\data" count as absolute, "..\data" as relative.
  const bool absolute = target.size() >= 2 && (target[1] == ':' || target[0] == '\\');
  if (absolute) {
    error = ToHostPath(target, &hostTarget);
    if (error != ERROR_SUCCESS) return error;
  } else {
    // A relative target goes into the link as text for the host to resolve from the link's folder,
    // so just the separators change: "..\logs\a.txt" becomes "../logs/a.txt".
    hostTarget = target;
    for (char& c : hostTarget)
      if (c == '\\') c = '/';
  }
  if (hostTarget.empty()) return ERROR_INVALID_PARAMETER;
  // Branches after the target checks, so an empty or untranslatable target is refused alike on
  // both kinds of drive.
  if (IsOnNtfsImage(place.host)) return ImageLink(place, target, absolute);
  if (symlinkat(hostTarget.c_str(), place.folder, place.name.c_str()) != 0) {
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
  // A snapshot has no letter: its device names it in every form.
  const size_t shadow = std::strlen(kShadowCopyDevicePrefix);
  if (dos.compare(0, shadow, kShadowCopyDevicePrefix) == 0) {
    // The first backslash after the device prefix ends the device's name; without one the path is
    // the device itself and its bare form is "\".
    const size_t root = dos.find('\\', shadow);
    // The mask drops FILE_NAME_OPENED (0x8). Combinations such as 0x3 match no case and are
    // refused.
    switch (flags & 0x7) {
      case VOLUME_NAME_DOS:
      case VOLUME_NAME_GUID:
        *path = dos;
        return ERROR_SUCCESS;
      // Cutting the 14 characters of "\\?\GLOBALROOT" leaves the path starting at the backslash
      // before the device name; sizeof counts the terminator, hence the 1 taken off.
      case VOLUME_NAME_NT:
        *path = dos.substr(sizeof "\\\\?\\GLOBALROOT" - 1);
        return ERROR_SUCCESS;
      case VOLUME_NAME_NONE:
        *path = root == std::string::npos ? "\\" : dos.substr(root);
        return ERROR_SUCCESS;
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }
  // Past this point there is a letter, a colon and at least one more character, so rest is not
  // empty and rest.substr(1) below is valid.
  if (dos.size() < 3 || dos[1] != ':') return ERROR_PATH_NOT_FOUND;
  const char letter = dos[0];
  const std::string rest = dos.substr(2);  // "\dir\file"
  switch (flags & 0x7) {
    case VOLUME_NAME_DOS:
      *path = "\\\\?\\" + dos;
      return ERROR_SUCCESS;
    case VOLUME_NAME_GUID: {
      std::string volume;  // "\\?\Volume{...}\"
      // The volume path ends in a backslash and rest starts with one, so the first character of
      // rest is dropped: "\dir\file" adds "dir\file".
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
  if (infoClass != FileBasicInfo && infoClass != FileStandardInfo) return ERROR_INVALID_PARAMETER;
  const uint32_t needed =
      infoClass == FileBasicInfo ? sizeof(FILE_BASIC_INFO) : sizeof(FILE_STANDARD_INFO);
  if (size < needed) return ERROR_BAD_LENGTH;
  BY_HANDLE_FILE_INFORMATION all;
  EntryTimes times;
  // This also vets the handle, so the descriptor can be taken again below without a test.
  uint32_t error = ReadHandleFacts(handle, &all, &times);
  if (error != ERROR_SUCCESS) return error;
  const bool directory = (all.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (infoClass == FileStandardInfo) {
    FILE_STANDARD_INFO info = {};
    struct stat st;
    if (fstat(HostDescriptor(handle), &st) != 0) return Win32ErrorFromErrno(errno);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks give
    // 4096. A sparse file can thus report less here than in EndOfFile.
    info.AllocationSize.QuadPart = directory ? 0 : int64_t(st.st_blocks) * 512;
    info.EndOfFile.QuadPart =
        directory ? 0 : int64_t(uint64_t(all.nFileSizeHigh) << 32 | all.nFileSizeLow);
    info.NumberOfLinks = all.nNumberOfLinks;
    info.Directory = directory ? 1 : 0;
    // info started zeroed, so DeletePending and the padding reach the caller as zeros.
    std::memcpy(buffer, &info, sizeof info);
    return ERROR_SUCCESS;
  }
  FILE_BASIC_INFO info = {};
  info.CreationTime.QuadPart = int64_t(times.creation);
  info.LastAccessTime.QuadPart = int64_t(times.lastAccess);
  info.LastWriteTime.QuadPart = int64_t(times.lastWrite);
  info.ChangeTime.QuadPart = int64_t(times.change);
  info.FileAttributes = all.dwFileAttributes;
  std::memcpy(buffer, &info, sizeof info);
  return ERROR_SUCCESS;
}

// Size, link count and index come from the descriptor, attributes and times from the path it
// reaches, since those lookups take a path. On an error info may already be partly filled.
uint32_t ReadHandleFacts(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info, EntryTimes* times) {
  const int fd = HostDescriptor(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(fd, &st) != 0) return Win32ErrorFromErrno(errno);
  std::string host;
  uint32_t error = HostPathOf(handle, &host);
  if (error == ERROR_SUCCESS) error = HostAttributes(host, &info->dwFileAttributes);
  if (error == ERROR_SUCCESS) error = ReadEntryTimes(host, times);
  if (error != ERROR_SUCCESS) return error;
  const auto put = [](uint64_t ticks, FILETIME* ft) {
    ft->dwLowDateTime = uint32_t(ticks);
    ft->dwHighDateTime = uint32_t(ticks >> 32);
  };
  put(times->creation, &info->ftCreationTime);
  put(times->lastAccess, &info->ftLastAccessTime);
  put(times->lastWrite, &info->ftLastWriteTime);
  info->dwVolumeSerialNumber = uint32_t(st.st_dev);
  // Folders and other entries that are not regular files report size 0, not the host's own figure.
  const uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  info->nFileSizeHigh = uint32_t(size >> 32);
  info->nFileSizeLow = uint32_t(size);
  info->nNumberOfLinks = ReportedLinkCount(host, uint32_t(st.st_nlink));
  info->nFileIndexHigh = uint32_t(uint64_t(st.st_ino) >> 32);
  info->nFileIndexLow = uint32_t(st.st_ino);
  return ERROR_SUCCESS;
}

uint32_t SetHandleTimes(HANDLE handle, const uint64_t* creation, const uint64_t* lastAccess,
                        const uint64_t* lastWrite) {
  std::string host;
  uint32_t error = HostPathOf(handle, &host);
  // WriteEntryTimes works by path, so a handle without one ends here before any time is changed.
  if (error != ERROR_SUCCESS) return error;
  return WriteEntryTimes(host, creation, lastAccess, lastWrite);
}

}  // namespace platform
