// What the Virtual Disk Service stand-in does to a disk's partitioning,
// written into the disk's image at once: cleaning it, giving a RAW disk an
// empty table, converting an empty one to the other style, creating a
// partition and changing one's type or attributes. A created partition
// (but a container, MSR or LDM one) becomes a volume without a letter,
// recorded in "vds.volumes" of the machine root as "<key> <disk>:<number>".
// Results are HRESULTs; safe from any thread.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/vds.h"

namespace platform {

// kVdsOperationDenied on the disk of the system volume; the volumes on the
// disk are withdrawn (machine.ini's by key, in "vds.withdrawn").
HRESULT CleanDiskImage(uint32_t disk);
// A RAW disk gets an empty table of style (VDS_PST_*) with a new
// signature or disk GUID; kVdsOperationDenied for a disk with a table.
HRESULT InitializeDiskImage(uint32_t disk, uint32_t style);
// kVdsDiskNotEmpty for a disk with partitions; its own style: no change.
HRESULT ConvertDiskImageStyle(uint32_t disk, uint32_t style);
// kVdsPartitionNotAligned for an offset or size off the alignment or the
// sector, kVdsNotEnoughSpace for an overlap or a partition past the usable
// end. A RAW disk first gets an empty MBR. *volumeId: the new volume's id
// (null GUID for none).
HRESULT CreateDiskPartition(uint32_t disk, uint64_t offset, uint64_t size, uint32_t align,
                            const CREATE_PARTITION_PARAMETERS& parameters, GUID* volumeId);
// The GPT attributes, or the MBR type or GPT type GUID, of the partition
// at offset, the entry's other fields kept; kVdsObjectNotFound for none.
HRESULT ChangeDiskPartitionAttributes(uint32_t disk, uint64_t offset, uint64_t attributes);
HRESULT ChangeDiskPartitionType(uint32_t disk, uint64_t offset,
                                const CHANGE_PARTITION_TYPE_PARAMETERS& parameters);

}  // namespace platform
