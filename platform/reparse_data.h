// Reparse points of the emulated machine, as FSCTL_GET_REPARSE_POINT
// returns them (the Windows REPARSE_DATA_BUFFER bytes):
//   - on an NTFS image, the volume's own "system.ntfs_reparse_data" (a host
//     symlink() made there has none);
//   - on a folder drive, data planted in "user.kt.reparse", else a host
//     symbolic link read as an IO_REPARSE_TAG_SYMLINK buffer whose path
//     buffer holds the print name, then the substitute name, then a NUL;
//   - a folder mount point of the mount database, an
//     IO_REPARSE_TAG_MOUNT_POINT buffer whose names both are
//     "\??\Volume{GUID}\".
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum : uint32_t {
  FSCTL_GET_REPARSE_POINT = 0x900A8,
  FSCTL_SET_COMPRESSION = 0x9C040,
  FSCTL_SET_SPARSE = 0x900C4,
  IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003,
  IO_REPARSE_TAG_SYMLINK = 0xA000000C,
  SYMLINK_FLAG_RELATIVE = 1,
  // The largest reparse data Windows keeps.
  MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384,
};

// The reparse data of the host entry (not followed when it is a link).
// ERROR_NOT_A_REPARSE_POINT when it has none.
uint32_t ReadReparseData(const std::string& hostPath, std::vector<uint8_t>* data);
// Whether the host entry carries reparse data of its own (planted or the
// NTFS volume's); host links are told by their mode.
bool HasStoredReparseData(const std::string& hostPath);
// Stores reparse data on an existing entry (a test's planted data, an
// image's links). ERROR_INVALID_PARAMETER for data under 8 bytes or over
// 16384, else the Win32 error of the write.
uint32_t StoreReparseData(const std::string& hostPath, const std::vector<uint8_t>& data);

// The buffers themselves.
std::vector<uint8_t> SymbolicLinkReparseData(const std::string& printName,
                                             const std::string& substituteName, uint32_t flags);
std::vector<uint8_t> MountPointReparseData(const std::string& substituteName,
                                           const std::string& printName);
// A mount folder's buffer: both names "\??\Volume{guid}\".
std::vector<uint8_t> VolumeMountReparseData(const std::string& volumeGuid);

}  // namespace platform
