// Symbolic links, the final path of an open handle and file information by
// handle: the stand-ins behind kernel32's entry points of Windows 6.0 and
// later. Results are Win32 error codes. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_times.h"
#include "platform/types.h"

namespace platform {

// Final path forms (GetFinalPathNameByHandle's flags).
enum : uint32_t {
  VOLUME_NAME_DOS = 0x0,   // "\\?\C:\dir\file"
  VOLUME_NAME_GUID = 0x1,  // "\\?\Volume{...}\dir\file"
  VOLUME_NAME_NT = 0x2,    // "\Device\HarddiskVolumeN\dir\file"
  VOLUME_NAME_NONE = 0x4,  // "\dir\file"
  FILE_NAME_OPENED = 0x8,  // same as normalized here
};

// File information classes served (others: ERROR_INVALID_PARAMETER).
enum : uint32_t { FileBasicInfo = 0, FileStandardInfo = 1 };

struct FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  uint32_t FileAttributes;
};
static_assert(sizeof(FILE_BASIC_INFO) == 40, "basic information is 40 bytes");

struct FILE_STANDARD_INFO {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  uint32_t NumberOfLinks;
  uint8_t DeletePending;
  uint8_t Directory;
};
static_assert(sizeof(FILE_STANDARD_INFO) == 24, "standard information is 24 bytes");

// GetFileInformationByHandle's record.
struct BY_HANDLE_FILE_INFORMATION {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t dwVolumeSerialNumber;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t nNumberOfLinks;
  uint32_t nFileIndexHigh;
  uint32_t nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52, "file information is 52 bytes");

// A symbolic link at link to target (a Windows path, or relative to the
// link's directory): a host link on a folder drive, reparse data on an
// NTFS image. ERROR_ALREADY_EXISTS when link exists.
uint32_t CreateSymbolicLink(const std::string& link, const std::string& target);
// The path of the file an open handle reaches, as the flags ask.
// ERROR_INVALID_HANDLE for anything but a file handle, ERROR_PATH_NOT_FOUND
// when the file lies on no volume of the machine (VOLUME_NAME_GUID and _NT).
uint32_t GetFinalPath(HANDLE handle, uint32_t flags, std::string* path);
// Basic or standard information of an open file into buffer.
// ERROR_BAD_LENGTH when size is too small.
uint32_t GetFileInformation(HANDLE handle, uint32_t infoClass, void* buffer, uint32_t size);

// The facts of an open file or directory (GetFileInformationByHandle) and
// all four of its times. ERROR_INVALID_HANDLE for anything but a file
// handle.
uint32_t ReadHandleFacts(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info, EntryTimes* times);
// SetFileTime: null leaves a time unchanged.
uint32_t SetHandleTimes(HANDLE handle, const uint64_t* creation, const uint64_t* lastAccess,
                        const uint64_t* lastWrite);

}  // namespace platform
