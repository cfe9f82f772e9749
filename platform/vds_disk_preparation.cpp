/*
 * Edits partition tables on disk images and keeps the list of volumes those edits create or
 * remove. The public functions take g_mutex; but for the wipe, they read the table into memory,
 * check and change that copy, then write it back, so a request refused by a check leaves the disk
 * bytes alone. An MBR table is held in groups of four entries: the disk's own slots, then one
 * group per boot record of the extended partition. A new partition that can hold a volume gets a
 * line in vds.volumes, which a wipe takes out again along with the mount entries.
 */
#include "platform/vds_disk_preparation.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/disk_images.h"
#include "platform/guid_text.h"
#include "platform/machine.h"
#include "platform/mount_database.h"
#include "platform/partition_table.h"
#include "platform/replace_file.h"
#include "platform/vds_disk_extents.h"
#include "platform/vds_volume_mounts.h"
#include "platform/volume_files.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

// 16384 bytes, which is 32 sectors of 512 bytes or 4 of 4096; the sector counts below are derived
// from it.
const uint32_t kGptArrayBytes = 128 * 128;

std::mutex g_mutex;  // one change of a table or of the recorded volumes at a time

uint32_t TableStyle(uint32_t vdsStyle) {
  // Any style but MBR and GPT becomes RAW, which the callers then refuse as an invalid argument or
  // a mismatch.
  return vdsStyle == VDS_PST_MBR ? kStyleMbr : vdsStyle == VDS_PST_GPT ? kStyleGpt : kStyleRaw;
}

bool IsZero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Used entries: MBR ones with a type (containers too), GPT ones with a
// type GUID.
bool IsUsed(uint32_t style, const PartitionEntry& e) {
  return e.length && (style == kStyleMbr ? e.type != 0 : !IsZero(e.typeGuid, 16));
}

bool HasPartitions(const PartitionTable& table) {
  // An extended partition without logical ones also counts, because this file's IsUsed accepts
  // containers.
  if (table.superFloppy) return true;
  for (const PartitionEntry& e : table.entries)
    if (IsUsed(table.style, e)) return true;
  return false;
}

PartitionEntry EmptyEntry() {
  PartitionEntry e;
  std::memset(&e, 0, sizeof e);
  return e;
}

PartitionTable EmptyTable(uint32_t style) {
  PartitionTable table = PartitionTable();
  table.style = style;
  GUID guid;
  CoCreateGuid(&guid);
  if (style == kStyleMbr) {
    // The signature is the first four bytes of a fresh GUID.
    std::memcpy(&table.signature, &guid, sizeof table.signature);
    if (!table.signature) table.signature = 1;  // 0 reads as no signature
    // An MBR table needs its four slots even when empty, since AddMbrPartition indexes them
    // without looking at the size. A GPT table starts with no entries and grows by appending.
    table.entries.assign(4, EmptyEntry());
  } else {
    std::memcpy(table.diskGuid, &guid, sizeof table.diskGuid);
  }
  return table;
}

HRESULT FromError(uint32_t error) {
  // Wraps a Win32 error as an HRESULT with its low 16 bits kept: 87 becomes 0x80070057.
  return error == ERROR_SUCCESS ? kComOk : HRESULT(0x80070000u | (error & 0xFFFF));
}

bool Read(uint32_t disk, DiskImage* image, PartitionTable* table) {
  // A missing disk and an unreadable table both give false, so callers answer kVdsObjectNotFound
  // for either. CleanDiskImage looks up the image alone and can therefore wipe a disk whose table
  // does not read.
  return FindDiskImage(disk, image) && ReadPartitionTable(*image, table) == ERROR_SUCCESS;
}

// The recorded volumes: "<key> <disk>:<number>" lines.
std::string RecordPath() { return MachineRoot() + "/vds.volumes"; }

std::vector<std::string> RecordLines() {
  std::vector<std::string> lines;
  std::ifstream in(RecordPath());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void WriteRecordLines(const std::vector<std::string>& lines) {
  // Callers hold g_mutex from reading the lines to this write, so two changes cannot lose each
  // other's lines. Under a provisional machine root nothing is written.
  if (MachineRootIsProvisional()) return;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (ReplaceFile(RecordPath(), text) == ERROR_SUCCESS) VolumeFilesWritten();
}

bool RecordOnDisk(const std::string& line, uint32_t disk) {
  const size_t space = line.find(' ');
  // The colon belongs to the prefix so that disk 1 does not match a line for "12:3".
  const std::string prefix = std::to_string(disk) + ":";
  return space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0;
}

// A new volume on partition number of the disk; its id is its GUID.
void RecordVolume(uint32_t disk, uint32_t number, GUID* volumeId) {
  GUID key;
  CoCreateGuid(&key);
  std::vector<std::string> lines = RecordLines();
  const std::string place = std::to_string(disk) + ":" + std::to_string(number);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) {
                               // The size test keeps the start position from wrapping below zero.
                               // The leading space keeps place "1:2" from matching a line that
                               // ends in "11:2". An older line for the same place is dropped, so
                               // one partition has one record.
                               return line.size() > place.size() &&
                                      line.compare(line.size() - place.size() - 1,
                                                   std::string::npos, " " + place) == 0;
                             }),
              lines.end());
  const std::string name = "vds" + GuidText(key).substr(1, 8);
  lines.push_back(name + " " + place);
  WriteRecordLines(lines);
  MachineVolume volume;
  // The volume is looked up by its new key after the record is written, as its GUID and folder
  // come from the volume table. If it is not listed there, the id stays zero and no folder is
  // made.
  for (const MachineVolume& v : MachineVolumes())
    if (v.key == name) volume = v;
  *volumeId = GUID{};
  if (!volume.guid.empty()) ParseGuid(volume.guid, volumeId);
  // Its GUID path is reachable before it has a letter, as on Windows: until
  // its file system is mounted there, its folder is a plain one.
  std::error_code ignored;
  if (!volume.dir.empty()) std::filesystem::create_directories(volume.dir, ignored);
}

bool OnDisk(const MachineVolume& volume, uint32_t disk) {
  for (const VolumeExtent& e : volume.extents)
    if (e.disk == disk) return true;
  // Volumes laid out in plexes are searched too, so a volume counts as on the disk when just one
  // of its plexes has an extent there.
  for (const VolumePlexLayout& plex : volume.plexes)
    for (const VolumeByteExtent& e : plex.extents)
      if (e.disk == disk) return true;
  return false;
}

// The letter of the system volume (that of the Windows directory).
char SystemLetter() {
  // "d:\Windows" gives 'D'; a path without a drive letter falls back to 'C'.
  const std::string windows = WindowsDirectory();
  return windows.size() > 1 && windows[1] == ':'
             ? static_cast<char>(std::toupper(static_cast<unsigned char>(windows[0])))
             : 'C';
}

// The logical partitions of an MBR table, each with the sector of its boot
// record, in offset order.
struct Logical {
  PartitionEntry entry;
  uint64_t record;  // byte offset of its boot record
};

std::vector<Logical> Logicals(const PartitionTable& table) {
  std::vector<Logical> logicals;
  uint64_t record = 0;
  // A container in one group gives the position of the boot record that the next group was read
  // from. With the extended partition at 1 MiB in the disk's slots, the logical one in group 1
  // gets record 1 MiB; if that group links to 5 MiB, the one in group 2 gets 5 MiB.
  for (size_t g = 0; g < table.entries.size() / 4; ++g) {
    uint64_t next = 0;
    for (size_t i = 0; i < 4; ++i) {
      const PartitionEntry& e = table.entries[4 * g + i];
      if (!e.type || !e.length) continue;
      if (IsContainerType(e.type)) {
        if (!next) next = e.offset;
      } else if (g > 0) {
        logicals.push_back(Logical{e, record});
      }
    }
    record = next;
  }
  return logicals;
}

// Rebuilds the chain of boot records of the extended partition from
// logicals (in offset order) behind the four slots of the disk's table.
void Chain(PartitionTable* table, const std::vector<Logical>& logicals) {
  // Everything behind the disk's slots is dropped and rebuilt. Each logical partition then adds
  // exactly four entries, which keeps the grouping that Logicals relies on.
  table->entries.resize(4);
  for (size_t i = 0; i < logicals.size(); ++i) {
    PartitionEntry link = EmptyEntry();
    // The last record keeps an empty link, which ends the chain.
    if (i + 1 < logicals.size()) {
      link.type = 0x05;
      link.offset = logicals[i + 1].record;
      // The link spans from the next boot record to the end of the next partition: with the record
      // at 1000 and a partition of 500 at 1063, the length is 563.
      link.length = logicals[i + 1].entry.offset + logicals[i + 1].entry.length - link.offset;
    }
    table->entries.push_back(logicals[i].entry);
    table->entries.push_back(link);
    table->entries.push_back(EmptyEntry());
    table->entries.push_back(EmptyEntry());
  }
}

const PartitionEntry* Extended(const PartitionTable& table) {
  // Looks at the disk's own slots alone, because links further down the chain have container types
  // too. The pointer goes into the table's entries, so it must not be used after Chain resizes
  // them.
  for (size_t i = 0; i < 4 && i < table.entries.size(); ++i)
    if (table.entries[i].length && IsContainerType(table.entries[i].type)) return &table.entries[i];
  return nullptr;
}

bool Inside(const PartitionEntry& outer, uint64_t offset, uint64_t size) {
  // Comparing differences avoids an overflowing sum, and the size test must come before the
  // subtraction it protects. For an outer range of 50 at 100, a size of 20 at 140 fails because 40
  // is more than 30.
  return offset >= outer.offset && size <= outer.length &&
         offset - outer.offset <= outer.length - size;
}

bool Overlaps(const PartitionEntry& e, uint64_t offset, uint64_t size) {
  // Ranges that merely touch do not overlap: an entry of 50 at 100 leaves offset 150 free.
  return offset < e.offset + e.length && e.offset < offset + size;
}

HRESULT AddMbrPartition(const DiskImage& image, PartitionTable* table, uint64_t offset,
                        uint64_t size, const CREATE_PARTITION_PARAMETERS& parameters, bool* added) {
  const uint8_t type = parameters.MbrPartInfo.partitionType;
  const uint32_t ss = image.sectorSize;
  *added = false;
  const PartitionEntry* extended = Extended(*table);
  // A range wholly inside the extended partition becomes a logical one. A range that only partly
  // covers it falls through and is refused as overlapping that slot.
  if (extended && Inside(*extended, offset, size)) {
    // The disk's table describes the chain; a link entry adds nothing.
    if (IsContainerType(type)) return kComOk;
    std::vector<Logical> logicals = Logicals(*table);
    // Both the data of the existing logical partitions and the sectors of their boot records are
    // off limits.
    for (const Logical& l : logicals)
      if (Overlaps(l.entry, offset, size) || (l.record >= offset && l.record < offset + size))
        return kVdsNotEnoughSpace;
    Logical fresh{EmptyEntry(), 0};
    fresh.entry.type = type;
    fresh.entry.boot = parameters.MbrPartInfo.bootIndicator != 0;
    fresh.entry.offset = offset;
    fresh.entry.length = size;
    auto at = std::find_if(logicals.begin(), logicals.end(),
                           [&](const Logical& l) { return l.entry.offset > offset; });
    // Its boot record: the first sector of the free space before it.
    uint64_t free = extended->offset;
    if (at != logicals.begin()) free = (at - 1)->entry.offset + (at - 1)->entry.length;
    // The boot record needs room before the partition. In an empty extended partition at 1 MiB, a
    // request at 1 MiB is refused, while one at 2 MiB puts its record at 1 MiB.
    if (free >= offset) return kVdsNotEnoughSpace;
    fresh.record = free;
    if (at != logicals.end() && at == logicals.begin()) {
      // The first record must open the extended partition.
      if (at->record == extended->offset) return kVdsNotEnoughSpace;
    }
    logicals.insert(at, fresh);
    Chain(table, logicals);
    *added = true;
    return kComOk;
  }
  for (size_t i = 0; i < 4; ++i) {
    const PartitionEntry& e = table->entries[i];
    if (e.type && e.length && Overlaps(e, offset, size)) return kVdsNotEnoughSpace;
  }
  // The first sector holds the table itself. The size is tested before it is subtracted, so the
  // difference cannot wrap.
  if (offset < ss || size > image.size || offset > image.size - size) return kVdsNotEnoughSpace;
  // A disk has at most one extended partition, as Extended returns the first it finds.
  if (IsContainerType(type) && extended) return kVdsNotEnoughSpace;
  for (size_t i = 0; i < 4; ++i) {
    PartitionEntry& e = table->entries[i];
    // The first slot with type 0 is taken, so the order of slots need not follow the order of
    // offsets.
    if (e.type) continue;
    e = EmptyEntry();
    e.type = type;
    e.boot = parameters.MbrPartInfo.bootIndicator != 0;
    e.offset = offset;
    e.length = size;
    *added = !IsContainerType(type);
    return kComOk;
  }
  return kVdsNotEnoughSpace;  // all four slots taken
}

HRESULT AddGptPartition(PartitionTable* table, uint64_t offset, uint64_t size,
                        const CREATE_PARTITION_PARAMETERS& parameters) {
  const auto& gpt = parameters.GptPartInfo;
  // The usable range must be set by now; for a fresh table CreateDiskPartition computes it before
  // calling.
  if (offset < table->firstUsable || size > table->usableLength ||
      offset - table->firstUsable > table->usableLength - size)
    return kVdsNotEnoughSpace;
  for (const PartitionEntry& e : table->entries)
    if (IsUsed(kStyleGpt, e) && Overlaps(e, offset, size)) return kVdsNotEnoughSpace;
  PartitionEntry e = EmptyEntry();
  std::memcpy(e.typeGuid, &gpt.partitionType, 16);
  std::memcpy(e.idGuid, &gpt.partitionId, 16);
  // A caller may leave the partition id zero to have one made.
  if (IsZero(e.idGuid, 16)) {
    GUID id;
    CoCreateGuid(&id);
    std::memcpy(e.idGuid, &id, 16);
  }
  e.attributes = gpt.attributes;
  // Stops at the NUL or after 36 units. A name of full length has no terminator, and the rest of a
  // shorter one stays zero from EmptyEntry.
  for (size_t c = 0; c < 36 && gpt.name[c]; ++c) e.name[c] = gpt.name[c];
  e.offset = offset;
  e.length = size;
  // Appended last on purpose: CreateDiskPartition reads the new entry back with entries.back().
  table->entries.push_back(e);
  return kComOk;
}

// The number the reader gives the entry at offset.
uint32_t NumberAt(const DiskImage& image, uint64_t offset) {
  // The table is read again because an entry added in memory carries no number yet. The result 0
  // means that none was found.
  PartitionTable table;
  if (ReadPartitionTable(image, &table) != ERROR_SUCCESS) return 0;
  for (const PartitionEntry& e : table.entries)
    if (e.number && e.offset == offset) return e.number;
  return 0;
}

PartitionEntry* EntryAt(PartitionTable* table, uint64_t offset) {
  for (PartitionEntry& e : table->entries)
    if (e.number && e.offset == offset) return &e;
  return nullptr;
}

}  // namespace

HRESULT CleanDiskImage(uint32_t disk) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DiskImage image;
  if (!FindDiskImage(disk, &image)) return kVdsObjectNotFound;
  const char system = SystemLetter();
  // This check runs before anything is unmounted or written, so refusing the system disk has no
  // side effects.
  for (const MachineVolume& volume : MachineVolumes())
    if (volume.letter == system && OnDisk(volume, disk)) return kVdsOperationDenied;
  const uint32_t ss = image.sectorSize;
  // With 512-byte sectors that is 34 at the start and 33 at the end, so an image below 67 sectors
  // (34304 bytes) is refused. The zero buffer is sized for the longer head and serves the tail as
  // well.
  const uint64_t headSectors = 2 + kGptArrayBytes / ss, tailSectors = 1 + kGptArrayBytes / ss;
  const std::vector<uint8_t> zeros(headSectors * ss, 0);
  if (image.size < (headSectors + tailSectors) * ss) return kVdsOperationDenied;
  UnmountVdsVolumesOnDisk(disk);
  std::vector<std::string> gone;
  // The GUIDs are gathered up front because they are needed at the very end, after the records of
  // these volumes have been removed.
  for (const MachineVolume& volume : MachineVolumes())
    if (OnDisk(volume, disk) && !volume.guid.empty()) gone.push_back(volume.guid);
  uint32_t error = WriteDiskBytes(image, 0, zeros.data(), zeros.size());
  if (error == ERROR_SUCCESS)
    error = WriteDiskBytes(image, image.size - tailSectors * ss, zeros.data(), tailSectors * ss);
  // A failed wipe returns before any record or mount entry is changed, though the volumes are
  // already unmounted.
  if (error != ERROR_SUCCESS) return FromError(error);
  // The volumes that lay there are gone: those the service recorded, and
  // machine.ini's own, withdrawn by key.
  const std::vector<std::string> recorded = RecordLines();
  // The full list is kept beside the filtered one, since the search below must still recognise the
  // volumes whose lines were just dropped.
  std::vector<std::string> lines = recorded;
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return RecordOnDisk(line, disk); }),
              lines.end());
  std::vector<std::string> withdrawn;
  for (const MachineVolume& volume : MachineVolumes())
    if (OnDisk(volume, disk) &&
        std::none_of(recorded.begin(), recorded.end(), [&](const std::string& line) {
          // The space after the key keeps "vds1" from matching a line of "vds12".
          return line.compare(0, volume.key.size() + 1, volume.key + " ") == 0;
        }))
      withdrawn.push_back(volume.key);
  if (!withdrawn.empty() && !MachineRootIsProvisional()) {
    // Opened for appending, so keys withdrawn by earlier wipes remain.
    std::ofstream out(MachineRoot() + "/vds.withdrawn", std::ios::app);
    for (const std::string& key : withdrawn) out << key << "\n";
  }
  // The lines are rewritten even if only withdrawn keys were added, because a successful write is
  // what calls VolumeFilesWritten.
  if (lines.size() != recorded.size() || !withdrawn.empty()) WriteRecordLines(lines);
  // Their letters and folder mount points go with them, as on Windows: a
  // letter left behind would be given twice.
  for (const MountEntry& entry : MountEntries())
    if (std::find_if(gone.begin(), gone.end(), [&](const std::string& guid) {
          // An entry is removed when either its volume or its host names a wiped volume, whatever
          // the case of the letters.
          return strcasecmp(guid.c_str(), entry.volume.c_str()) == 0 ||
                 strcasecmp(guid.c_str(), entry.host.c_str()) == 0;
        }) != gone.end())
      RemoveMountEntry(entry.letter, entry.host, entry.folder);
  return kComOk;
}

HRESULT InitializeDiskImage(uint32_t disk, uint32_t style) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DiskImage image;
  PartitionTable table;
  if (!Read(disk, &image, &table)) return kVdsObjectNotFound;
  if (table.style != kStyleRaw) return kVdsOperationDenied;
  if (TableStyle(style) == kStyleRaw) return kComInvalidArgument;
  return FromError(WritePartitionTable(image, EmptyTable(TableStyle(style))));
}

HRESULT ConvertDiskImageStyle(uint32_t disk, uint32_t style) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DiskImage image;
  PartitionTable table;
  if (!Read(disk, &image, &table)) return kVdsObjectNotFound;
  const uint32_t wanted = TableStyle(style);
  if (wanted == kStyleRaw) return kComInvalidArgument;
  // Tested before the styles are compared, so a disk with partitions is refused even if it already
  // has the wanted style.
  if (HasPartitions(table)) return kVdsDiskNotEmpty;
  if (table.style == wanted) return kComOk;
  return FromError(WritePartitionTable(image, EmptyTable(wanted)));
}

HRESULT CreateDiskPartition(uint32_t disk, uint64_t offset, uint64_t size, uint32_t align,
                            const CREATE_PARTITION_PARAMETERS& parameters, GUID* volumeId) {
  *volumeId = GUID{};
  uint32_t recordNumber = 0;
  DiskImage image;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    PartitionTable table;
    if (!Read(disk, &image, &table)) return kVdsObjectNotFound;
    const uint32_t ss = image.sectorSize;
    // An align of 0 asks for sector alignment alone. With 512-byte sectors, offset 1048576 passes
    // and 1000 does not.
    if (size == 0 || offset % ss || size % ss || (align && offset % align))
      return kVdsPartitionNotAligned;
    // A RAW disk gets an MBR table here, in memory, so a GPT request on it fails the style check
    // below; it has to be initialized as GPT first.
    if (table.style == kStyleRaw) table = EmptyTable(kStyleMbr);
    if (table.superFloppy) return kVdsDiskNotEmpty;
    const uint32_t wanted = TableStyle(parameters.style);
    if (wanted != table.style) return kComInvalidArgument;
    if (table.style == kStyleGpt && table.usableLength == 0) {
      // An empty table read back gives its usable range; a fresh one has none yet.
      const uint64_t arraySectors = kGptArrayBytes / ss;
      table.firstUsable = (2 + arraySectors) * ss;
      // With 512-byte sectors the range starts at sector 34 (byte 17408) and is 67 sectors shorter
      // than the image: 104857600 bytes leave 104823296.
      table.usableLength = image.size - (2 * arraySectors + 3) * ss;
    }
    bool volume = false;
    HRESULT result;
    if (table.style == kStyleMbr) {
      result = AddMbrPartition(image, &table, offset, size, parameters, &volume);
      PartitionEntry made = EmptyEntry();
      made.type = parameters.MbrPartInfo.partitionType;
      // IsHiddenPartition looks at nothing but the type for MBR, so a bare entry with the type is
      // enough to ask whether a volume belongs here.
      volume = volume && !IsHiddenPartition(kStyleMbr, made);
    } else {
      result = AddGptPartition(&table, offset, size, parameters);
      volume = result == kComOk && !IsHiddenPartition(kStyleGpt, table.entries.back());
    }
    if (result != kComOk) return result;
    // Up to this call the changes exist in memory alone, so the returns above leave the disk
    // untouched.
    const uint32_t error = WritePartitionTable(image, table);
    if (error != ERROR_SUCCESS)
      return error == ERROR_INVALID_PARAMETER ? kVdsNotEnoughSpace : FromError(error);
    if (table.style == kStyleMbr && IsContainerType(parameters.MbrPartInfo.partitionType)) {
      // A new extended partition has no boot record yet.
      const std::vector<uint8_t> zeros(ss, 0);
      // Old bytes left in this sector could otherwise be read as a boot record and bring stale
      // logical partitions into the table.
      WriteDiskBytes(image, offset, zeros.data(), zeros.size());
    }
    // This must follow the write, as the number comes from reading the disk again. If it is 0, the
    // partition stays but no volume is recorded and the id remains zero.
    if (volume) recordNumber = NumberAt(image, offset);
    if (recordNumber) RecordVolume(disk, recordNumber, volumeId);
  }
  return kComOk;
}

HRESULT ChangeDiskPartitionAttributes(uint32_t disk, uint64_t offset, uint64_t attributes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DiskImage image;
  PartitionTable table;
  if (!Read(disk, &image, &table)) return kVdsObjectNotFound;
  // The attributes field is a GPT one, so other styles are refused.
  if (table.style != kStyleGpt) return kComInvalidArgument;
  PartitionEntry* entry = EntryAt(&table, offset);
  if (!entry) return kVdsObjectNotFound;
  entry->attributes = attributes;
  return FromError(WritePartitionTable(image, table));
}

HRESULT ChangeDiskPartitionType(uint32_t disk, uint64_t offset,
                                const CHANGE_PARTITION_TYPE_PARAMETERS& parameters) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DiskImage image;
  PartitionTable table;
  if (!Read(disk, &image, &table)) return kVdsObjectNotFound;
  if (TableStyle(parameters.style) != table.style) return kComInvalidArgument;
  PartitionEntry* entry = EntryAt(&table, offset);
  if (!entry) return kVdsObjectNotFound;
  if (table.style == kStyleMbr) {
    const uint8_t type = parameters.MbrPartInfo.partitionType;
    // Type 0 would mark the slot as free, and a container type would make the partition's data be
    // taken for a chain of boot records.
    if (!type || IsContainerType(type)) return kComInvalidArgument;
    entry->type = type;
  } else {
    std::memcpy(entry->typeGuid, &parameters.GptPartInfo.partitionType, 16);
    // Checking after the copy does no harm: the changed entry is in memory and this return skips
    // the write.
    if (IsZero(entry->typeGuid, 16)) return kComInvalidArgument;
  }
  return FromError(WritePartitionTable(image, table));
}

}  // namespace platform
