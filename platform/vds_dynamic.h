// Dynamic disks of the Virtual Disk Service stand-in: packs the dynamic
// provider made (kept in "vds.packs" of the machine root as "<id>
// <disk>,<disk>"), disks taken into them, and the volumes made in them
// (kept in "vds.dynamic" as "<key> vdsType=<t> stripeSize=<s>
// plexes=<layout>", read by the volume table). Every change is written into
// the disk images at once. Results are HRESULTs; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/disk_images.h"
#include "platform/partition_table.h"
#include "platform/vds_disk_extents.h"
#include "platform/volume_table.h"

namespace platform {

struct RecordedDynamicPack {
  GUID id;
  std::vector<uint32_t> disks;  // disk numbers, in the order they joined
};

std::vector<RecordedDynamicPack> RecordedDynamicPacks();
// A new online pack without disks.
HRESULT RecordDynamicPack(const GUID& id);
// Lays the disk out for the pack: on MBR one type-0x42 entry over its last
// MiB (the pack's database), on GPT the LDM metadata partition over the
// last MiB and the LDM data partition over the rest. A RAW disk first gets
// a table of style. kVdsDiskNotEmpty for a disk with partitions,
// kVdsOperationDenied for a disk already in a dynamic pack.
HRESULT AddDiskToDynamicPack(const GUID& pack, uint32_t disk, uint32_t style);
// A disk that is cleaned leaves its recorded pack.
void LeaveDynamicPack(uint32_t disk);

// The byte range of a dynamic disk that its volumes may take: on MBR from
// 1 MiB to its database entry (or the end), on GPT its LDM data partition
// (or the usable range).
void DynamicPackSpace(const DiskImage& image, const PartitionTable& table, uint64_t* begin,
                      uint64_t* end);
// What a dynamic disk reports: a data extent per volume extent on it and a
// free extent per gap in its pack space, in offset order.
std::vector<VdsExtentModel> DynamicDiskExtents(const DiskImage& image, const PartitionTable& table,
                                               std::vector<VdsExtentModel> used);

struct DynamicInput {
  uint32_t disk;
  uint64_t size;
};
// A volume of type over the inputs, each an extent placed first-fit in its
// disk's free pack space (a mirror: a plex per input; others: one plex),
// with a type-0x42 entry of its own on an MBR disk. *guid: the new
// volume's GUID ("{...}"). kVdsNotEnoughSpace when an extent does not fit.
HRESULT CreateDynamicVolume(uint32_t type, const std::vector<DynamicInput>& inputs,
                            uint32_t stripeSize, std::string* guid);

// Formats the volume's file system over each plex's extents in order
// (striping is not modelled). E_NOTIMPL for a file system other than NTFS,
// FAT and FAT32; ReFS writes nothing.
HRESULT FormatDynamicVolume(const MachineVolume& volume, uint32_t fileSystem,
                            const std::string& label, uint32_t unitAllocationSize,
                            bool compression);

}  // namespace platform
