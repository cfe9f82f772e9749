// What IVdsAdvancedDisk of the Virtual Disk Service stand-in does to the
// partition that starts at an offset of a disk: formatting it into the
// partition's bytes of the image, and giving
// or taking a drive letter of the volume of the volume table that lies on
// it (through the mount database). Results are HRESULTs; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/disk_images.h"
#include "platform/vds_model.h"

namespace platform {

// NTFS by mkntfs (label, cluster and sector size, hidden sectors and
// geometry, compression), FAT and FAT32 by mkfs.fat, into the partition's bytes; ReFS,
// which no host tool makes, is accepted and writes nothing.
// kVdsObjectNotFound for no partition at offset, E_NOTIMPL for another
// file system, kVdsFormatFailed when the tool fails.
HRESULT FormatDiskPartition(uint32_t disk, uint64_t offset, uint32_t fileSystem,
                            const std::string& label, uint32_t unitAllocationSize,
                            bool compression = false);
// A byte range of a disk image.
struct ImageRange {
  DiskImage image;
  uint64_t offset;
  uint64_t length;
};
// The file system over the ranges in order, as one volume (hidden sectors:
// the first range's offset); otherwise as FormatDiskPartition.
HRESULT FormatRanges(const std::vector<ImageRange>& ranges, uint32_t fileSystem,
                     const std::string& label, uint32_t unitAllocationSize, bool compression);
// Keeps what a volume (key, GUID "{...}") on the partition at offset was
// formatted with for the volume facts: the new boot sector's serial and
// cluster size (ReFS: the GUID's first digits and the unit given).
void RecordFormattedVolume(const std::string& key, const std::string& guid, uint32_t disk,
                           uint64_t offset, uint32_t fileSystem, const std::string& label,
                           uint32_t unitAllocationSize, bool compression);
// kVdsLetterInUse for a letter in use or one "refusedLetters=" of [vds]
// lists; kVdsNoVolumeAtOffset when no volume lies on the partition.
HRESULT AssignPartitionLetter(const VdsScript& script, uint32_t disk, uint64_t offset, char letter);
// kVdsNoVolumeAtOffset as above; kComInvalidArgument when the volume does
// not hold that letter.
HRESULT DeletePartitionLetter(uint32_t disk, uint64_t offset, char letter);

}  // namespace platform
