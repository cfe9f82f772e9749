/*
 * Sweeps once over the used partitions, sorted by offset, to turn a partition table into extents.
 * The gap before each partition and the space after the last one pass through a filter that may
 * add a free extent. A hidden partition adds no data extent but still moves the sweep on, so its
 * space is not reported as free.
 */
#include "platform/vds_disk_extents.h"

#include <algorithm>
#include <cstring>

#include "platform/guid_text.h"
#include "platform/vds.h"

namespace platform {
namespace {

const uint64_t kMiB = 1ull << 20;
const uint8_t kMbrLdm = 0x42;

bool IsTypeGuid(const uint8_t bytes[16], const char* text) {
  GUID type, wanted;
  std::memcpy(&type, bytes, sizeof type);
  return ParseGuid(text, &wanted) && SameGuid(type, wanted);
}

bool IsUsed(uint32_t style, const PartitionEntry& e) {
  if (e.length == 0) return false;
  if (style == kStyleMbr) return e.type != 0 && !IsContainerType(e.type);
  static const uint8_t kZero[16] = {};
  return std::memcmp(e.typeGuid, kZero, 16) != 0;
}

}  // namespace

bool IsHiddenPartition(uint32_t style, const PartitionEntry& e) {
  if (style == kStyleMbr) return e.type == kMbrLdm;
  return IsTypeGuid(e.typeGuid, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE") ||  // MSR
         IsTypeGuid(e.typeGuid, "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3") ||  // LDM metadata
         IsTypeGuid(e.typeGuid, "AF9B60A0-1431-4F62-BC68-3311714A69AD");    // LDM data
}

std::vector<VdsExtentModel> DiskExtents(const DiskImage& image, const PartitionTable& table) {
  std::vector<VdsExtentModel> extents;
  if (table.superFloppy) return {VdsExtentModel{VDS_DET_DATA, 0, image.size}};
  if (table.style == kStyleRaw) {
    if (image.size > kMiB) extents.push_back(VdsExtentModel{VDS_DET_FREE, kMiB, image.size - kMiB});
    return extents;
  }
  std::vector<const PartitionEntry*> used, containers;
  for (const PartitionEntry& e : table.entries) {
    if (IsUsed(table.style, e)) used.push_back(&e);
    if (table.style == kStyleMbr && e.length && IsContainerType(e.type)) containers.push_back(&e);
  }
  std::sort(used.begin(), used.end(),
            [](const PartitionEntry* a, const PartitionEntry* b) { return a->offset < b->offset; });
  uint64_t begin = kMiB, end = image.size;
  if (table.style == kStyleGpt) {
    begin = table.firstUsable;
    end = table.firstUsable + table.usableLength;
  } else if (!used.empty()) {
    // A first partition below 1 MiB pulls the start down to itself, so no gap comes before it.
    // With the first one at 2 MiB the start stays at 1 MiB and the gap is exactly 1 MiB, which is
    // just enough to be listed.
    begin = std::min(begin, used.front()->offset);
  }
  auto free = [&](uint64_t from, uint64_t to) {
    // The order test comes first because the unsigned difference would wrap when entries overlap.
    if (to <= from || to - from < kMiB) return;
    // The space of an extended partition between its logical partitions
    // holds their boot records.
    for (const PartitionEntry* c : containers)
      if (from >= c->offset && to <= c->offset + c->length) return;
    extents.push_back(VdsExtentModel{VDS_DET_FREE, from, to - from});
  };
  uint64_t reached = begin;
  for (const PartitionEntry* e : used) {
    free(reached, e->offset);
    if (!IsHiddenPartition(table.style, *e))
      extents.push_back(VdsExtentModel{VDS_DET_DATA, e->offset, e->length});
    // Taking the larger end keeps an entry nested in an earlier one from moving the sweep back and
    // showing used space as free.
    reached = std::max(reached, e->offset + e->length);
  }
  free(reached, end);
  return extents;
}

}  // namespace platform
