// kernel32's volume facts of a volume root ("C:\", a folder mount point,
// "\\?\Volume{...}\"), in the shape of the Windows functions. machine.ini
// gives them per volume:
//
//   [volume:E]  fs=FAT32          file-system name (default NTFS)
//               label=Data        volume label (default empty)
//               serial=0x1234ABCD serial number (default: the first eight
//                                 digits of the volume GUID)
//               readonly=1        FILE_READ_ONLY_VOLUME
//
// Clusters are 4096 bytes (8 sectors of 512); free space comes through
// platform/disk_space.h's seam. An NTFS-image drive (platform/ntfs_image.h)
// reports "NTFS" and its boot sector's serial and cluster size. A volume
// the disk service formatted reports what it was formatted with
// (platform/vds_volume_formats.h). Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/types.h"
#include "platform/volume_table.h"

namespace platform {

enum : uint32_t {
  FILE_VOLUME_IS_COMPRESSED = 0x00008000,
  FILE_READ_ONLY_VOLUME = 0x00080000,
};

BOOL GetVolumeInformationW(const char16_t* rootPath, char16_t* label, uint32_t labelSize,
                           uint32_t* serial, uint32_t* maxComponentLength, uint32_t* flags,
                           char16_t* fsName, uint32_t fsNameSize);
BOOL GetDiskFreeSpaceW(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                       uint32_t* bytesPerSector, uint32_t* freeClusters, uint32_t* totalClusters);

// The keys of the volume's section of machine.ini (names lower case).
std::map<std::string, std::string> VolumeSectionKeys(const MachineVolume& volume);

}  // namespace platform
