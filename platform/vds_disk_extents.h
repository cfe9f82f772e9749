// The extents the Virtual Disk Service stand-in reports for a disk, from its
// partition table: a data extent per partition but containers, MSR and LDM
// partitions, a free extent per gap of at least 1 MiB (outside extended
// boot records), in offset order. A RAW disk is free from 1 MiB to its
// end; a superfloppy is one data extent over the whole disk.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/disk_images.h"
#include "platform/partition_table.h"

namespace platform {

struct VdsExtentModel {
  uint32_t type;  // VDS_DET_*
  uint64_t offset;
  uint64_t size;
};

// Reserved space the service does not offer as a volume: MSR and LDM
// partitions.
bool IsHiddenPartition(uint32_t style, const PartitionEntry& entry);

std::vector<VdsExtentModel> DiskExtents(const DiskImage& image, const PartitionTable& table);

}  // namespace platform
