/*
 * Formats partitions and lists of disk ranges with mkntfs or mkfs.fat, describes the result for
 * the volume table, and assigns or removes drive letters. Callers name a partition by disk and
 * start offset; PartitionAt finds its table entry and VolumeOnPartition the volume on it. The
 * format tool does not work on the disk image: it fills a sparse temporary file, from which
 * CopyDataRanges carries the content over. RecordFormattedVolume reads the boot sector back from
 * the disk, so it belongs after the format.
 */
#include "platform/vds_partition_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/disk_images.h"
#include "platform/little_endian.h"
#include "platform/mount_database.h"
#include "platform/partition_table.h"
#include "platform/run_program.h"
#include "platform/vds.h"
#include "platform/vds_volume_formats.h"
#include "platform/vds_volume_mounts.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

constexpr HRESULT kNotImplemented = HRESULT(0x80004001);  // E_NOTIMPL

// Copies the data ranges of fd from byte from on (its holes read as zeros,
// so the target gets zeros there) into the image at offset.
bool CopyDataRanges(int fd, uint64_t from, const DiskImage& image, uint64_t offset,
                    uint64_t length) {
  std::vector<uint8_t> buffer(1 << 20);
  const std::vector<uint8_t> zeros(buffer.size(), 0);
  const off_t last = static_cast<off_t>(from + length);
  off_t at = static_cast<off_t>(from);
  // Turns a position in the file into one on the disk: with from 1000 and offset 5000, position
  // 1200 lands at 5200.
  auto target = [&](off_t p) { return offset + (static_cast<uint64_t>(p) - from); };
  while (at < last) {
    off_t data = lseek(fd, at, SEEK_DATA);
    // lseek fails when no data follows, and then the rest of the range is one hole. Data that
    // starts beyond the range is cut off likewise, as it belongs to the next range.
    if (data < 0 || data > last) data = last;
    // Zeros over the hole: the old bytes must not show through.
    for (off_t hole = at; hole < data;) {
      const size_t size = static_cast<size_t>(std::min<off_t>(data - hole, zeros.size()));
      if (WriteDiskBytes(image, target(hole), zeros.data(), size) != 0) return false;
      hole += static_cast<off_t>(size);
    }
    if (data >= last) break;
    off_t end = lseek(fd, data, SEEK_HOLE);
    // Cut at the range's end, so that data running on into the next range is not written past this
    // one.
    if (end < 0 || end > last) end = last;
    for (off_t p = data; p < end;) {
      const size_t size = static_cast<size_t>(std::min<off_t>(end - p, buffer.size()));
      // A short read counts as a failure, so the range must lie wholly inside the file.
      if (pread(fd, buffer.data(), size, p) != static_cast<ssize_t>(size)) return false;
      if (WriteDiskBytes(image, target(p), buffer.data(), size) != 0) return false;
      p += static_cast<off_t>(size);
    }
    at = end;
  }
  return true;
}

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

// The tool writes a file of its own, whose data ranges are then copied
// into the ranges in order (a quick format writes little).
HRESULT FormatScratch(const std::vector<ImageRange>& ranges, uint32_t fileSystem,
                      const std::string& label, uint32_t unit, bool compression) {
  // Must come first, since the sector size, geometry and hidden sectors below are taken from
  // ranges[0].
  if (ranges.empty()) return kVdsObjectNotFound;
  const DiskImage& first = ranges[0].image;
  uint64_t total = 0;
  for (const ImageRange& range : ranges) total += range.length;
  // mkstemp fills in the X's in place, so the name is copied only after the call.
  char pattern[] = "/tmp/kt-format-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return kVdsFormatFailed;
  const std::string temporary = pattern;
  // The start of the volume in sectors, for the boot sector: offset 1048576 with 512-byte sectors
  // gives 2048. The tool cannot learn it from a plain file.
  const std::string hidden = std::to_string(ranges[0].offset / first.sectorSize);
  const bool ntfs = fileSystem == VDS_FST_NTFS;
  // Arguments go to the tool as they are, never through a shell.
  std::vector<std::string> args;
  if (ntfs) {
    // -F is needed because the target is no block device, and -Q skips zeroing the volume, which
    // keeps the file sparse. Sector size and geometry are passed because a plain file has none to
    // probe.
    args = {"mkntfs", "-F",
            "-Q",     "-q",
            "-s",     std::to_string(first.sectorSize),
            "-p",     hidden,
            "-H",     std::to_string(first.tracksPerCylinder),
            "-S",     std::to_string(first.sectorsPerTrack)};
    if (unit) {
      args.push_back("-c");
      args.push_back(std::to_string(unit));
    }
    if (compression) args.push_back("-C");
  } else {
    const uint32_t sector = first.sectorSize;
    // mkfs.fat takes sectors per cluster: a unit of 4096 on 512-byte sectors gives 8, and no unit
    // gives 1. FormatRanges has already refused units that do not divide evenly.
    const uint32_t cluster = unit ? unit : sector;
    args = {"mkfs.fat",
            "-F",
            fileSystem == VDS_FST_FAT32 ? "32" : "16",
            "-S",
            std::to_string(sector),
            "-s",
            std::to_string(cluster / sector),
            "-h",
            hidden};
  }
  if (!label.empty()) {
    args.push_back(ntfs ? "-L" : "-n");
    args.push_back(label);
  }
  if (!ntfs) args.push_back("--");  // mkntfs takes none; the path is our own
  args.push_back(temporary);
  HRESULT result = kVdsFormatFailed;
  // Sizing the file to the sum of the ranges tells the tool how large the volume is, while the
  // holes take up no space.
  if (ftruncate(fd, static_cast<off_t>(total)) == 0 && RunProgram(args) == 0) {
    result = kComOk;
    uint64_t from = 0;
    // The ranges lie end to end in the file: with lengths 100 and 50, the first takes bytes 0 to
    // 99 and the second 100 to 149. A failure midway leaves the earlier ranges already written.
    for (const ImageRange& range : ranges) {
      if (!CopyDataRanges(fd, from, range.image, range.offset, range.length)) {
        result = kVdsFormatFailed;
        break;
      }
      from += range.length;
    }
  }
  // Reached after success and failure alike, so the temporary file does not stay behind.
  close(fd);
  unlink(temporary.c_str());
  return result;
}

char Upper(char letter) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

HRESULT FormatDiskPartition(uint32_t disk, uint64_t offset, uint32_t fileSystem,
                            const std::string& label, uint32_t unitAllocationSize,
                            bool compression) {
  DiskImage image;
  PartitionEntry partition;
  if (!PartitionAt(disk, offset, &image, &partition)) return kVdsObjectNotFound;
  // A mounted file system would write its old state over the new one.
  MachineVolume volume;
  const bool onVolume = VolumeOnPartition(disk, partition.number, &volume);
  // Must come before the format, and the volume is looked up by partition number because the
  // volume table knows no offsets for it.
  if (onVolume) DismountVdsVolume(volume.key);
  const HRESULT result = FormatRanges({ImageRange{image, partition.offset, partition.length}},
                                      fileSystem, label, unitAllocationSize, compression);
  // Done whatever the format returned, so that a failed one does not leave the volume dismounted.
  if (onVolume) MountVdsVolume(volume.key);
  return result;
}

HRESULT FormatRanges(const std::vector<ImageRange>& ranges, uint32_t fileSystem,
                     const std::string& label, uint32_t unitAllocationSize, bool compression) {
  if (fileSystem == VDS_FST_REFS) return kComOk;  // no tool makes one here: the request stands
  if (fileSystem != VDS_FST_NTFS && fileSystem != VDS_FST_FAT32 && fileSystem != VDS_FST_FAT)
    return kNotImplemented;
  // Only FAT needs this, as its unit is passed on as a count of sectors: 1000 % 512 leaves 488 and
  // is refused. A unit of 0, meaning the default, passes.
  if (!ranges.empty() && fileSystem != VDS_FST_NTFS &&
      unitAllocationSize % ranges[0].image.sectorSize)
    return kVdsFormatFailed;
  return FormatScratch(ranges, fileSystem, label, unitAllocationSize, compression);
}

void RecordFormattedVolume(const std::string& key, const std::string& guid, uint32_t disk,
                           uint64_t offset, uint32_t fileSystem, const std::string& label,
                           uint32_t unitAllocationSize, bool compression) {
  VolumeFormat format;
  format.label = label;
  format.compressed = compression;
  // These values are a first guess, which stands when the boot sector cannot be read or the file
  // system is ReFS.
  format.clusterSize = unitAllocationSize ? unitAllocationSize : 4096;
  // The first eight hex digits after the brace: "{1A2B3C4D-..." gives 0x1A2B3C4D. guid must not be
  // empty, or substr throws.
  format.serial = static_cast<uint32_t>(std::strtoul(guid.substr(1, 8).c_str(), nullptr, 16));
  format.fileSystem = fileSystem == VDS_FST_NTFS    ? "NTFS"
                      : fileSystem == VDS_FST_FAT32 ? "FAT32"
                      : fileSystem == VDS_FST_FAT   ? "FAT"
                                                    : "ReFS";
  // The tools' own serial and cluster size, from the new boot sector.
  DiskImage image;
  uint8_t boot[512];
  if (fileSystem != VDS_FST_REFS && FindDiskImage(disk, &image) &&
      ReadDiskBytes(image, offset, boot, sizeof boot) == 0) {
    // Where each boot sector layout keeps its volume serial. NTFS has an eight-byte one, of which
    // the low four bytes are taken.
    const uint32_t serialAt = fileSystem == VDS_FST_NTFS    ? 72
                              : fileSystem == VDS_FST_FAT32 ? 67
                                                            : 39;
    format.serial = Get32(boot + serialAt);
    // Bytes per sector times sectors per cluster: bytes 0 and 2 make 512, times 8 is 4096. A count
    // above 128 is no plain number of sectors, so the size set earlier stays.
    const uint32_t cluster = static_cast<uint32_t>(boot[11] | (boot[12] << 8)) * boot[13];
    if (cluster && boot[13] <= 128) format.clusterSize = cluster;
  }
  RecordVolumeFormat(key, format);
}

HRESULT AssignPartitionLetter(const VdsScript& script, uint32_t disk, uint64_t offset,
                              char letter) {
  // Raised first, so that the range check and both in-use checks see one form of the letter.
  letter = Upper(letter);
  if (letter < 'A' || letter > 'Z') return kComInvalidArgument;
  MachineVolume volume;
  if (!VolumeAt(disk, offset, &volume)) return kVdsNoVolumeAtOffset;
  // The script is asked before the real letters, so a letter listed there is refused even when it
  // is free. The key is in lower case because ReadVdsScript stores names that way.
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
  // Only the letter this volume holds can be removed through it, so a wrong offset cannot take a
  // letter from another volume.
  if (volume.letter != letter) return kComInvalidArgument;
  return RemoveMountEntry(letter, std::string(), std::string()) == 0 ? kComOk : kComInvalidArgument;
}

}  // namespace platform
