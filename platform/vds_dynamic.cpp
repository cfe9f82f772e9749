/*
 * Keeps dynamic packs and their volumes as lines of two text files in the machine root, and lays
 * them out in the partition tables of the disk images. AddDiskToDynamicPack prepares a disk's
 * table and then records its number; CreateDynamicVolume places extents inside the range that
 * DynamicPackSpace gives, writes the tables and appends a volume line, which comes back through
 * MachineVolumes. Pack records are not cached: they are read from the file again under g_mutex.
 * FormatDynamicVolume, DynamicPackSpace and DynamicDiskExtents work from what the caller passes
 * and do not take that lock.
 */
#include "platform/vds_dynamic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/guid_text.h"
#include "platform/machine.h"
#include "platform/replace_file.h"
#include "platform/vds.h"
#include "platform/vds_disk_preparation.h"
#include "platform/vds_partition_operations.h"
#include "platform/vds_volume_mounts.h"
#include "platform/volume_files.h"

namespace platform {
namespace {

const uint64_t kMiB = 1ull << 20;
// Marks the pack's database as well as the volume extents on an MBR disk, so the type alone does
// not tell them apart; DynamicPackSpace goes by position.
const uint8_t kMbrLdm = 0x42;
const char kLdmMetadata[] = "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3";
const char kLdmData[] = "AF9B60A0-1431-4F62-BC68-3311714A69AD";

// Not recursive: the helpers below expect the caller to hold it, and whatever runs under it, such
// as InitializeDiskImage, must not come back into a function that locks it.
std::mutex g_mutex;  // the pack and volume records and the tables they change

std::string PacksPath() { return MachineRoot() + "/vds.packs"; }
std::string VolumesPath() { return MachineRoot() + "/vds.dynamic"; }

bool IsType(const PartitionEntry& e, const char* text) {
  GUID wanted;
  return ParseGuid(text, &wanted) && std::memcmp(e.typeGuid, &wanted, 16) == 0;
}

// A missing file gives no packs, and a line whose id does not parse is skipped, so the next
// WritePacks drops it. Disk items that are not whole numbers are left out: "1,x,3" gives disks 1
// and 3.
std::vector<RecordedDynamicPack> ReadPacks() {
  std::vector<RecordedDynamicPack> packs;
  std::ifstream in(PacksPath());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string id, disks;
    RecordedDynamicPack pack{};
    if (!(words >> id) || !ParseGuid(id, &pack.id)) continue;
    words >> disks;
    std::istringstream items(disks);
    std::string item;
    while (std::getline(items, item, ',')) {
      char* end = nullptr;
      const unsigned long disk = std::strtoul(item.c_str(), &end, 10);
      if (!item.empty() && *end == 0) pack.disks.push_back(static_cast<uint32_t>(disk));
    }
    packs.push_back(pack);
  }
  return packs;
}

// Replaces the whole file, so packs must hold every record to be kept. On a provisional root
// nothing is written and the result is still success.
HRESULT WritePacks(const std::vector<RecordedDynamicPack>& packs) {
  if (MachineRootIsProvisional()) return kComOk;
  std::string text;
  for (const RecordedDynamicPack& pack : packs) {
    text += GuidText(pack.id, GuidCase::kUpper) + " ";
    for (size_t i = 0; i < pack.disks.size(); ++i)
      text += (i ? "," : "") + std::to_string(pack.disks[i]);
    text += "\n";
  }
  return ReplaceFile(PacksPath(), text) == ERROR_SUCCESS ? kComOk : kComFail;
}

// Type and GUIDs start as zero; the caller sets the type its table style needs.
PartitionEntry Entry(uint64_t offset, uint64_t length) {
  PartitionEntry e;
  std::memset(&e, 0, sizeof e);
  e.offset = offset;
  e.length = length;
  return e;
}

// Each call draws a new id GUID, so two partitions of the same type stay distinct.
void SetType(PartitionEntry* e, const char* text) {
  GUID type, id;
  ParseGuid(text, &type);
  CoCreateGuid(&id);
  std::memcpy(e->typeGuid, &type, 16);
  std::memcpy(e->idGuid, &id, 16);
}

// The extents the disk's volumes take, in any order.
std::vector<VdsExtentModel> UsedOn(uint32_t disk) {
  std::vector<VdsExtentModel> used;
  for (const MachineVolume& volume : MachineVolumes())
    for (const VolumePlexLayout& plex : volume.plexes)
      for (const VolumeByteExtent& e : plex.extents)
        if (e.disk == disk) used.push_back(VdsExtentModel{VDS_DET_DATA, e.offset, e.size});
  return used;
}

// The first gap of at least size in [begin, end) that used leaves.
bool FirstFit(std::vector<VdsExtentModel> used, uint64_t begin, uint64_t end, uint64_t size,
              uint64_t* offset) {
  std::sort(used.begin(), used.end(),
            [](const VdsExtentModel& a, const VdsExtentModel& b) { return a.offset < b.offset; });
  // reached is the end of what is taken so far. With 1-3 and 5-6 MiB used in a range of 1-10, a
  // size of 2 stops at the gap at 3, while a size of 3 passes it and lands at 6.
  uint64_t reached = begin;
  for (const VdsExtentModel& e : used) {
    // The first test keeps the unsigned difference from wrapping when an extent starts before
    // reached, as with overlaps or one that lies before begin.
    if (e.offset >= reached && e.offset - reached >= size) break;
    // An extent lying inside an earlier one must not pull reached back.
    reached = std::max(reached, e.offset + e.size);
  }
  if (reached > end || end - reached < size) return false;
  *offset = reached;
  return true;
}

}  // namespace

std::vector<RecordedDynamicPack> RecordedDynamicPacks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return ReadPacks();
}

HRESULT RecordDynamicPack(const GUID& id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<RecordedDynamicPack> packs = ReadPacks();
  packs.push_back(RecordedDynamicPack{id, {}});
  return WritePacks(packs);
}

// A pack id not yet on record is no error: the pack is added along with the disk. A disk that is
// already in any pack is refused, even if it is the same one.
HRESULT AddDiskToDynamicPack(const GUID& pack, uint32_t disk, uint32_t style) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<RecordedDynamicPack> packs = ReadPacks();
  RecordedDynamicPack* target = nullptr;
  for (RecordedDynamicPack& p : packs) {
    if (std::find(p.disks.begin(), p.disks.end(), disk) != p.disks.end())
      return kVdsOperationDenied;
    if (std::memcmp(&p.id, &pack, sizeof pack) == 0) target = &p;
  }
  if (!target) {
    packs.push_back(RecordedDynamicPack{pack, {}});
    // Taken after push_back, which may move the elements; packs must not grow again while target
    // is in use.
    target = &packs.back();
  }
  DiskImage image;
  PartitionTable table;
  if (!FindDiskImage(disk, &image) || ReadPartitionTable(image, &table) != ERROR_SUCCESS)
    return kVdsObjectNotFound;
  if (table.style == kStyleRaw) {
    const HRESULT made = InitializeDiskImage(disk, style);
    if (made < 0) return made;
    // The table in memory still describes the RAW disk, so it is read again after the new one was
    // written.
    if (ReadPartitionTable(image, &table) != ERROR_SUCCESS) return kVdsObjectNotFound;
  }
  // On MBR an entry counts only with a type as well as a length; on GPT the length is enough, as
  // the type is in typeGuid.
  for (const PartitionEntry& e : table.entries)
    if (e.length && (e.type || table.style == kStyleGpt)) return kVdsDiskNotEmpty;
  if (table.superFloppy || image.size < 4 * kMiB) return kVdsDiskNotEmpty;
  if (table.style == kStyleMbr) {
    PartitionEntry database = Entry(image.size - kMiB, kMiB);
    database.type = kMbrLdm;
    // The database takes the first of four slots, which leaves three for volume extents.
    table.entries.resize(4, Entry(0, 0));
    table.entries[0] = database;
  } else {
    const uint64_t end = table.firstUsable + table.usableLength;
    // Rounds up to a whole MiB: a first usable byte of 17408 gives 1048576.
    const uint64_t begin = (table.firstUsable + kMiB - 1) / kMiB * kMiB;
    PartitionEntry metadata = Entry(end - kMiB, kMiB);
    SetType(&metadata, kLdmMetadata);
    PartitionEntry data = Entry(begin, end - kMiB - begin);
    SetType(&data, kLdmData);
    table.entries = {metadata, data};
  }
  const uint32_t error = WritePartitionTable(image, table);
  // Wraps a Win32 error code as a failed HRESULT, for example 5 as 0x80070005.
  if (error != ERROR_SUCCESS) return HRESULT(0x80070000u | (error & 0xFFFF));
  // The disk is recorded only once its table is written, so a failed write leaves the pack's
  // record as it was.
  target->disks.push_back(disk);
  return WritePacks(packs);
}

// A pack that loses its last disk stays on record, and the file is left alone when the disk was in
// none.
void LeaveDynamicPack(uint32_t disk) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<RecordedDynamicPack> packs = ReadPacks();
  bool changed = false;
  for (RecordedDynamicPack& p : packs) {
    auto at = std::find(p.disks.begin(), p.disks.end(), disk);
    if (at == p.disks.end()) continue;
    p.disks.erase(at);
    changed = true;
  }
  if (changed) WritePacks(packs);
}

void DynamicPackSpace(const DiskImage& image, const PartitionTable& table, uint64_t* begin,
                      uint64_t* end) {
  *begin = kMiB;
  *end = image.size;
  if (table.style == kStyleGpt) {
    *begin = table.firstUsable;
    *end = table.firstUsable + table.usableLength;
    for (const PartitionEntry& e : table.entries)
      if (e.length && IsType(e, kLdmData)) {
        *begin = e.offset;
        *end = e.offset + e.length;
      }
    return;
  }
  // Only an entry ending exactly at the end of the image is taken for the database. On a 100 MiB
  // disk it starts at 99 MiB, so the range is 1-99; a volume entry at 1-11 is passed over.
  for (const PartitionEntry& e : table.entries)
    if (e.length && e.type == kMbrLdm && e.offset + e.length == image.size) *end = e.offset;
}

std::vector<VdsExtentModel> DynamicDiskExtents(const DiskImage& image, const PartitionTable& table,
                                               std::vector<VdsExtentModel> used) {
  uint64_t begin = 0, end = 0;
  DynamicPackSpace(image, table, &begin, &end);
  std::sort(used.begin(), used.end(),
            [](const VdsExtentModel& a, const VdsExtentModel& b) { return a.offset < b.offset; });
  std::vector<VdsExtentModel> extents;
  // Walks the sorted extents and fills the gaps: a range of 1-99 MiB with 1-11 and 21-31 used
  // gives data 1-11, free 11-21, data 21-31, free 31-99.
  uint64_t reached = begin;
  for (const VdsExtentModel& e : used) {
    if (e.offset > reached)
      extents.push_back(VdsExtentModel{VDS_DET_FREE, reached, e.offset - reached});
    extents.push_back(VdsExtentModel{VDS_DET_DATA, e.offset, e.size});
    reached = std::max(reached, e.offset + e.size);
  }
  if (end > reached) extents.push_back(VdsExtentModel{VDS_DET_FREE, reached, end - reached});
  return extents;
}

// Works in three steps: place every extent in memory, write the changed tables, then record the
// volume. An input that is refused or does not fit therefore returns before any image is touched.
HRESULT CreateDynamicVolume(uint32_t type, const std::vector<DynamicInput>& inputs,
                            uint32_t stripeSize, std::string* guid) {
  guid->clear();
  if (inputs.empty()) return kComInvalidArgument;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<VolumePlexLayout> plexes(type == VDS_VT_MIRROR ? inputs.size() : 1);
  std::vector<VdsExtentModel> placed;  // of this volume, per disk below
  struct Change {
    DiskImage image;
    PartitionTable table;
  };
  // One entry per disk, so that two inputs on the same disk share a table and the second sees the
  // slot the first took.
  std::vector<Change> changes;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const DynamicInput& input = inputs[i];
    Change* change = nullptr;
    for (Change& c : changes)
      if (c.image.number == input.disk) change = &c;
    if (!change) {
      changes.push_back(Change());
      change = &changes.back();
      if (!FindDiskImage(input.disk, &change->image) ||
          ReadPartitionTable(change->image, &change->table) != ERROR_SUCCESS)
        return kVdsObjectNotFound;
    }
    const DiskImage& image = change->image;
    if (!input.size || input.size % image.sectorSize) return kComInvalidArgument;
    std::vector<VdsExtentModel> used = UsedOn(input.disk);
    // The volume table does not know this volume yet, so extents placed by earlier inputs are
    // added here; otherwise a second input on the disk could get the same offset.
    for (const VolumePlexLayout& plex : plexes)
      for (const VolumeByteExtent& e : plex.extents)
        if (e.disk == input.disk) used.push_back(VdsExtentModel{VDS_DET_DATA, e.offset, e.size});
    uint64_t begin = 0, end = 0, offset = 0;
    DynamicPackSpace(image, change->table, &begin, &end);
    if (!FirstFit(used, begin, end, input.size, &offset)) return kVdsNotEnoughSpace;
    if (change->table.style == kStyleMbr) {
      // Each extent has an entry of its own, so that partitioning tools see it.
      PartitionEntry* slot = nullptr;
      change->table.entries.resize(std::max<size_t>(change->table.entries.size(), 4), Entry(0, 0));
      for (size_t s = 0; s < 4 && !slot; ++s)
        if (!change->table.entries[s].type || !change->table.entries[s].length)
          slot = &change->table.entries[s];
      // Slots can run out before space does: beside a database entry, a fourth extent on an MBR
      // disk is refused however much room is free.
      if (!slot) return kVdsNotEnoughSpace;
      *slot = Entry(offset, input.size);
      slot->type = kMbrLdm;
    }
    plexes[type == VDS_VT_MIRROR ? i : 0].extents.push_back({input.disk, offset, input.size});
  }
  // GPT tables are not written, because no entry was added to them.
  for (const Change& change : changes)
    if (change.table.style == kStyleMbr) {
      const uint32_t error = WritePartitionTable(change.image, change.table);
      if (error != ERROR_SUCCESS) return HRESULT(0x80070000u | (error & 0xFFFF));
    }
  GUID key;
  CoCreateGuid(&key);
  const std::string name = "dyn" + GuidText(key).substr(1, 8);
  if (!MachineRootIsProvisional()) {
    std::ofstream out(VolumesPath(), std::ios::app);
    out << name << " vdsType=" << type << " stripeSize=" << stripeSize
        << " plexes=" << PlexLayoutText(plexes) << "\n";
    // Closed first so that the buffered line is in the file before the volume table is told of it.
    out.close();
    VolumeFilesWritten();
  }
  // The GUID handed out is the one the volume table gives the new name, not key, which only serves
  // to form that name. It stays empty if no volume has the name.
  for (const MachineVolume& v : MachineVolumes())
    if (v.key == name) *guid = v.guid;
  return kComOk;
}

HRESULT FormatDynamicVolume(const MachineVolume& volume, uint32_t fileSystem,
                            const std::string& label, uint32_t unitAllocationSize,
                            bool compression) {
  // All ranges are gathered before the volume is dismounted, so a disk or partition that is not
  // found returns with the volume still mounted and nothing written.
  std::vector<std::vector<ImageRange>> plexes;
  if (!volume.plexes.empty()) {
    for (const VolumePlexLayout& plex : volume.plexes) {
      plexes.emplace_back();
      for (const VolumeByteExtent& e : plex.extents) {
        ImageRange range{DiskImage(), e.offset, e.size};
        if (!FindDiskImage(e.disk, &range.image)) return kVdsObjectNotFound;
        plexes.back().push_back(range);
      }
    }
  } else {
    // A volume over partitions: one plex of them in order.
    plexes.emplace_back();
    for (const VolumeExtent& e : volume.extents) {
      ImageRange range{DiskImage(), 0, 0};
      DiskImage image;
      PartitionTable table;
      if (!FindDiskImage(e.disk, &image) || ReadPartitionTable(image, &table) != ERROR_SUCCESS)
        return kVdsObjectNotFound;
      range.image = image;
      for (const PartitionEntry& entry : table.entries)
        if (entry.number == e.partition && entry.length) {
          range.offset = entry.offset;
          range.length = entry.length;
        }
      // The length is still 0 when no entry in use has the wanted number.
      if (!range.length) return kVdsObjectNotFound;
      plexes.back().push_back(range);
    }
  }
  // Each plex of a mirror holds the same file system; a mounted one would
  // write its old state over it.
  DismountVdsVolume(volume.key);
  HRESULT result = kComOk;
  for (const std::vector<ImageRange>& plex : plexes) {
    result = FormatRanges(plex, fileSystem, label, unitAllocationSize, compression);
    if (result < 0) break;
  }
  // Runs after a failed format too, since the volume was dismounted above in either case.
  MountVdsVolume(volume.key);
  return result < 0 ? result : kComOk;
}

}  // namespace platform
