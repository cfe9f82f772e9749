#include "platform/vds_partition_operations.h"

#include <cctype>
#include <string>
#include <vector>

#include "platform/disk_images.h"
#include "platform/run_program.h"
#include "platform/mount_database.h"
#include "platform/partition_table.h"
#include "platform/vds.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

constexpr HRESULT kNotImplemented = HRESULT(0x80004001);  // E_NOTIMPL

// The numbered partition of the disk that starts at offset.
bool PartitionAt(uint32_t disk, uint64_t offset, DiskImage* image, PartitionEntry* partition) {
  PartitionTable table;
  if (!FindDiskImage(disk, image) || ReadPartitionTable(*image, &table) != 0) return false;
  for (const PartitionEntry& e : table.entries) {
    if (e.number && e.length && e.offset == offset) {
      *partition = e;
      return true;
    }
  }
  return false;
}

// The volume of the volume table on partition number of the disk.
bool VolumeOnPartition(uint32_t disk, uint32_t number, MachineVolume* volume) {
  for (const MachineVolume& candidate : MachineVolumes())
    for (const VolumeExtent& extent : candidate.extents)
      if (extent.disk == disk && extent.partition == number) {
        *volume = candidate;
        return true;
      }
  return false;
}

// The volume on the numbered partition that starts at offset.
bool VolumeAt(uint32_t disk, uint64_t offset, MachineVolume* volume) {
  DiskImage image;
  PartitionEntry partition;
  return PartitionAt(disk, offset, &image, &partition) &&
         VolumeOnPartition(disk, partition.number, volume);
}

char Upper(char letter) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

HRESULT FormatDiskPartition(uint32_t disk, uint64_t offset, uint32_t fileSystem,
                            const std::string& label, uint32_t unitAllocationSize) {
  DiskImage image;
  PartitionEntry partition;
  if (!PartitionAt(disk, offset, &image, &partition)) return kVdsObjectNotFound;
  if (fileSystem != VDS_FST_FAT32 && fileSystem != VDS_FST_FAT) return kNotImplemented;
  const uint32_t sector = image.sectorSize;
  const uint32_t unit = unitAllocationSize ? unitAllocationSize : sector;
  if (unit % sector) return kVdsFormatFailed;
  // Arguments go to the tool as they are, never through a shell.
  std::vector<std::string> args = {"mkfs.fat",
                                   "-F",
                                   fileSystem == VDS_FST_FAT32 ? "32" : "16",
                                   "-S",
                                   std::to_string(sector),
                                   "-s",
                                   std::to_string(unit / sector),
                                   "--offset",
                                   std::to_string(offset / sector)};
  if (!label.empty()) {
    args.push_back("-n");
    args.push_back(label);
  }
  args.push_back("--");
  args.push_back(image.path);
  args.push_back(std::to_string(partition.length / 1024));
  return RunProgram(args) == 0 ? kComOk : kVdsFormatFailed;
}

HRESULT AssignPartitionLetter(const VdsScript& script, uint32_t disk, uint64_t offset,
                              char letter) {
  letter = Upper(letter);
  if (letter < 'A' || letter > 'Z') return kComInvalidArgument;
  MachineVolume volume;
  if (!VolumeAt(disk, offset, &volume)) return kVdsNoVolumeAtOffset;
  auto refused = script.find("refusedletters");
  if (refused != script.end())
    for (char c : refused->second)
      if (Upper(c) == letter) return kVdsLetterInUse;
  if (LetterInUse(letter)) return kVdsLetterInUse;
  return MountOnLetter(letter, volume) == 0 ? kComOk : kComInvalidArgument;
}

HRESULT DeletePartitionLetter(uint32_t disk, uint64_t offset, char letter) {
  letter = Upper(letter);
  MachineVolume volume;
  if (!VolumeAt(disk, offset, &volume)) return kVdsNoVolumeAtOffset;
  if (volume.letter != letter) return kComInvalidArgument;
  return RemoveMountEntry(letter, std::string(), std::string()) == 0 ? kComOk : kComInvalidArgument;
}

}  // namespace platform
