/*
 * Reads the partition table of a disk image into a PartitionTable and writes one back, as MBR with
 * its chain of extended records or as GPT with both copies. Offsets and lengths in the table are
 * bytes, on disk they are sector numbers, and each direction converts. MBR entries keep their
 * place: every four are one record, the first group sector 0 and each later group the extended
 * record linked from the one before. GPT entries hold used slots only, and their number remembers
 * the slot. The writers check the layout before their first write, and they need the old sector 0
 * because its boot code is kept.
 */
#include "platform/partition_table.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/types.h"

namespace platform {
namespace {

const uint32_t kGptEntrySize = 128;
const uint32_t kMaxChain = 128;  // extended boot records followed at most
const uint32_t kDamaged = 13;    // ERROR_INVALID_DATA: neither copy of the table is sound

// The reflected CRC-32 that GPT uses, one bit at a time. No bytes at all give 0.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool IsZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Zeroes the whole entry, so whatever a reader does not set stays 0: type 0 marks an unused MBR
// slot and number 0 an entry without a partition number.
PartitionEntry Empty() {
  PartitionEntry e;
  std::memset(&e, 0, sizeof e);
  return e;
}

// One 16-byte MBR slot, the start relative to base (in sectors).
PartitionEntry MbrSlot(const uint8_t* slot, uint64_t base, uint32_t sectorSize) {
  PartitionEntry e = Empty();
  e.type = slot[4];
  // An unused slot gives an all-zero entry even when stale start or length bytes remain in it. The
  // entry still takes its place in the group of four.
  if (e.type == 0) return e;
  e.boot = slot[0] == 0x80;
  e.hiddenSectors = Get32(slot + 8);
  // The 64-bit base keeps the sum from wrapping at 32 bits. With base 2048, a stored start of 2048
  // and 512-byte sectors the offset is 4096 * 512 = 2097152.
  e.offset = (base + e.hiddenSectors) * sectorSize;
  e.length = static_cast<uint64_t>(Get32(slot + 12)) * sectorSize;
  return e;
}

// Packs an absolute sector number into the three CHS bytes. The disk's geometry figures must not
// be zero, as they are divisors. With 255 tracks and 63 sectors, sector 2048 is cylinder 0, head
// 32, sector 33: bytes 20 21 00 in hex.
void PutChs(uint8_t* p, uint64_t lba, const DiskImage& disk) {
  const uint64_t perCylinder = static_cast<uint64_t>(disk.tracksPerCylinder) * disk.sectorsPerTrack;
  uint64_t cylinder = lba / perCylinder;
  // The cylinder has ten bits, so a later position gets the customary FE FF FF, and readers must
  // take the 32-bit start and count instead.
  if (cylinder > 1023) {
    p[0] = 0xFE;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  uint32_t head = static_cast<uint32_t>((lba / disk.sectorsPerTrack) % disk.tracksPerCylinder);
  uint32_t sector = static_cast<uint32_t>(lba % disk.sectorsPerTrack) + 1;
  p[0] = static_cast<uint8_t>(head);
  // Sectors count from 1 and use six bits; the top two bits of the byte are cylinder bits 8 and 9.
  // Cylinder 700 (2BC hex) puts 80 here and BC in the next byte.
  p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  p[2] = static_cast<uint8_t>(cylinder);
}

void PutMbrSlot(uint8_t* slot, const PartitionEntry& e, uint64_t base, const DiskImage& disk) {
  std::memset(slot, 0, 16);
  if (e.type == 0 || e.length == 0) return;
  const uint64_t start = e.offset / disk.sectorSize;
  const uint64_t count = e.length / disk.sectorSize;
  slot[0] = e.boot ? 0x80 : 0;
  // CHS takes the absolute start, while the 32-bit start below is relative to base. The caller has
  // checked that the relative start and the count fit in 32 bits.
  PutChs(slot + 1, start, disk);
  slot[4] = e.type;
  PutChs(slot + 5, start + count - 1, disk);
  Put32(slot + 8, static_cast<uint32_t>(start - base));
  Put32(slot + 12, static_cast<uint32_t>(count));
}

// Primary partitions are numbered first and the logical ones continue the count. Empty and
// container slots get no number, so two used primaries make the first logical partition number 3.
uint32_t ReadMbr(const DiskImage& disk, const uint8_t* mbr, PartitionTable* table) {
  table->style = kStyleMbr;
  table->signature = Get32(mbr + 440);
  uint32_t number = 0;
  uint64_t extended = 0;
  for (int i = 0; i < 4; ++i) {
    PartitionEntry e = MbrSlot(mbr + 446 + 16 * i, 0, disk.sectorSize);
    // Only the first container in sector 0 is followed; its start is also the base for every link
    // in the chain.
    if (e.type && IsContainerType(e.type) && !extended) extended = e.offset / disk.sectorSize;
    if (e.type && !IsContainerType(e.type)) e.number = ++number;
    table->entries.push_back(e);
  }
  std::vector<uint8_t> sector(disk.sectorSize);
  // The limit on n ends a chain that links back to itself. A missing signature ends it too,
  // keeping the entries found so far, while a failed read is returned as an error.
  for (uint64_t ebr = extended, n = 0; ebr && n < kMaxChain; ++n) {
    uint32_t error = ReadDiskBytes(disk, ebr * disk.sectorSize, sector.data(), sector.size());
    if (error != ERROR_SUCCESS) return error;
    if (sector[510] != 0x55 || sector[511] != 0xAA) break;
    uint64_t next = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* slot = sector.data() + 446 + 16 * i;
      const bool link = IsContainerType(slot[4]);
      // Links count from the start of the whole extended partition, data slots from their own
      // record. With the extended partition at 2048, a link of 10240 leads to the record at 12288,
      // where a data start of 2048 means sector 14336.
      PartitionEntry e = MbrSlot(slot, link ? extended : ebr, disk.sectorSize);
      if (link && !next) next = e.offset / disk.sectorSize;
      if (e.type && !link) e.number = ++number;
      table->entries.push_back(e);
    }
    ebr = next;
  }
  return ERROR_SUCCESS;
}

bool GptHeaderValid(const uint8_t* h, uint32_t sectorSize) {
  if (std::memcmp(h, "EFI PART", 8) != 0) return false;
  uint32_t size = Get32(h + 12);
  // The checksum covers the size the header itself states, so that must include the 92 bytes of
  // defined fields and stay within the one sector that was read.
  if (size < 92 || size > sectorSize) return false;
  std::vector<uint8_t> copy(h, h + size);
  // The checksum was made with its own field zero. It is cleared in a copy because the caller goes
  // on reading the header.
  Put32(copy.data() + 16, 0);
  return Crc32(copy.data(), size) == Get32(h + 16);
}

uint32_t ReadGpt(const DiskImage& disk, PartitionTable* table) {
  const uint32_t ss = disk.sectorSize;
  const uint64_t lastLba = disk.size / ss - 1;
  std::vector<uint8_t> header(ss);
  uint32_t error = ReadDiskBytes(disk, ss, header.data(), ss);
  if (error != ERROR_SUCCESS) return error;
  // The backup header in the last sector is read only when the one in sector 1 fails its check.
  // The fields below, including the array's position, come from whichever header passed.
  if (!GptHeaderValid(header.data(), ss)) {
    error = ReadDiskBytes(disk, lastLba * ss, header.data(), ss);
    if (error != ERROR_SUCCESS) return error;
    if (!GptHeaderValid(header.data(), ss)) return kDamaged;
  }
  const uint32_t count = Get32(header.data() + 80);
  const uint32_t entrySize = Get32(header.data() + 84);
  if (entrySize < kGptEntrySize || count > 4096) return kDamaged;
  std::vector<uint8_t> array(static_cast<size_t>(count) * entrySize);
  error = ReadDiskBytes(disk, Get64(header.data() + 72) * ss, array.data(), array.size());
  if (error != ERROR_SUCCESS) return error;
  if (Crc32(array.data(), array.size()) != Get32(header.data() + 88)) return kDamaged;
  table->style = kStyleGpt;
  std::memcpy(table->diskGuid, header.data() + 56, 16);
  const uint64_t first = Get64(header.data() + 40), last = Get64(header.data() + 48);
  table->firstUsable = first * ss;
  // The last usable sector is inclusive: 34 to 2014 is 1981 sectors.
  table->usableLength = (last - first + 1) * ss;
  table->maxCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    // Steps by the header's own entry size, which may exceed 128; bytes past the known fields are
    // ignored.
    const uint8_t* p = array.data() + static_cast<size_t>(i) * entrySize;
    if (IsZero(p, 16)) continue;
    PartitionEntry e = Empty();
    // The number comes from the slot, not from a count of used ones: slots 0 and 2 give partitions
    // 1 and 3. WriteGpt uses it to put the entry back in the same slot.
    e.number = i + 1;
    std::memcpy(e.typeGuid, p, 16);
    std::memcpy(e.idGuid, p + 16, 16);
    e.offset = Get64(p + 32) * ss;
    e.length = (Get64(p + 40) - Get64(p + 32) + 1) * ss;
    e.attributes = Get64(p + 48);
    for (int c = 0; c < 36; ++c)
      e.name[c] = static_cast<uint16_t>(p[56 + 2 * c] | (p[57 + 2 * c] << 8));
    table->entries.push_back(e);
  }
  return ERROR_SUCCESS;
}

// Used entries lie on sector bounds inside [begin, end) and do not overlap.
bool Fits(const std::vector<const PartitionEntry*>& used, uint64_t begin, uint64_t end,
          uint32_t sectorSize) {
  std::vector<const PartitionEntry*> sorted = used;
  std::sort(sorted.begin(), sorted.end(),
            [](const PartitionEntry* a, const PartitionEntry* b) { return a->offset < b->offset; });
  // The end of the previous entry in offset order; an entry that starts before it overlaps, or
  // lies before begin.
  uint64_t reached = begin;
  for (const PartitionEntry* e : sorted) {
    if (e->offset % sectorSize || e->length % sectorSize || e->length == 0) return false;
    // For an offset beyond end the subtraction wraps to a huge value, so the last test is what
    // refuses it.
    if (e->offset < reached || e->length > end - e->offset || e->offset > end) return false;
    reached = e->offset + e->length;
  }
  return true;
}

uint32_t WriteMbr(const DiskImage& disk, const PartitionTable& table, const uint8_t* oldMbr) {
  const uint32_t ss = disk.sectorSize;
  const auto& entries = table.entries;
  // Empty slots must be passed too, since an entry's index decides its record and slot.
  if (entries.empty() || entries.size() % 4) return ERROR_INVALID_PARAMETER;
  std::vector<const PartitionEntry*> used;
  for (const PartitionEntry& e : entries)
    if (e.type && !IsContainerType(e.type)) used.push_back(&e);
  // Containers are left out because they enclose the logical partitions and would count as
  // overlaps. The range starts at one sector, past the MBR itself.
  if (!Fits(used, ss, disk.size, ss)) return ERROR_INVALID_PARAMETER;
  // Each group after the first is the record its predecessor links to.
  std::vector<uint64_t> records{0};
  uint64_t extended = 0;
  // Finds where each group after the first is written. Twelve entries are three groups: the links
  // in groups 0 and 1 give the places of 1 and 2, and a container in the last group is not
  // followed. A group without a container cannot lead to the next, so the layout is refused.
  for (size_t g = 0; g + 1 < entries.size() / 4; ++g) {
    uint64_t link = 0;
    for (size_t i = 0; i < 4 && !link; ++i) {
      const PartitionEntry& e = entries[4 * g + i];
      if (e.type && IsContainerType(e.type)) link = e.offset / ss;
    }
    if (!link || link * ss >= disk.size) return ERROR_INVALID_PARAMETER;
    if (!extended) extended = link;
    records.push_back(link);
  }
  // Every record is made before the first is written, so that a refused
  // layout leaves the image as it was.
  std::vector<std::vector<uint8_t>> sectors;
  for (size_t g = 0; g < records.size(); ++g) {
    std::vector<uint8_t> sector(ss, 0);
    if (g == 0) std::memcpy(sector.data(), oldMbr, 446);  // keep the boot code
    // The signature lies inside the 446 bytes just copied, so it must be set after the copy.
    if (g == 0) Put32(sector.data() + 440, table.signature);
    for (size_t i = 0; i < 4; ++i) {
      const PartitionEntry& e = entries[4 * g + i];
      // The reverse of the bases ReadMbr uses: absolute in sector 0, links from the first extended
      // record, data slots from their own record.
      const uint64_t base = g == 0 ? 0 : (IsContainerType(e.type) ? extended : records[g]);
      // An MBR slot holds 32-bit sector numbers, relative to its base.
      if (e.type && (e.offset / ss < base || e.offset / ss - base > 0xFFFFFFFFu ||
                     e.length / ss > 0xFFFFFFFFu))
        return ERROR_INVALID_PARAMETER;
      PutMbrSlot(sector.data() + 446 + 16 * i, e, base, disk);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    sectors.push_back(std::move(sector));
  }
  for (size_t g = 0; g < records.size(); ++g) {
    uint32_t error = WriteDiskBytes(disk, records[g] * ss, sectors[g].data(), ss);
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

uint32_t WriteGpt(const DiskImage& disk, const PartitionTable& table, const uint8_t* oldMbr) {
  const uint32_t ss = disk.sectorSize;
  const uint64_t lastLba = disk.size / ss - 1;
  const uint32_t count = table.maxCount ? table.maxCount : 128;
  // Rounded up to whole sectors: 128 entries take 16384 bytes, 32 sectors of 512 or 4 of 4096.
  const uint64_t arraySectors = (static_cast<uint64_t>(count) * kGptEntrySize + ss - 1) / ss;
  uint64_t first = table.firstUsable / ss, usable = table.usableLength / ss;
  // With no usable range given, it is everything between the two arrays. On 2048 sectors of 512
  // bytes with 128 entries, first is 34 and usable 2047 - 32 - 34 = 1981, ending at 2014, just
  // before the backup array at 2015.
  if (!first && !usable) {
    first = 2 + arraySectors;
    usable = lastLba - arraySectors - first;
  }
  // The byte values are tested for sector alignment here because the divisions above dropped any
  // remainder.
  if (count > 4096 || first < 2 + arraySectors || usable == 0 ||
      first + usable > lastLba - arraySectors || table.firstUsable % ss || table.usableLength % ss)
    return ERROR_INVALID_PARAMETER;
  std::vector<const PartitionEntry*> used;
  for (const PartitionEntry& e : table.entries)
    if (!IsZero(e.typeGuid, 16)) used.push_back(&e);
  if (used.size() > count || !Fits(used, first * ss, (first + usable) * ss, ss))
    return ERROR_INVALID_PARAMETER;

  std::vector<uint8_t> array(arraySectors * ss, 0);
  std::vector<bool> taken(count, false);
  std::vector<const PartitionEntry*> later;
  // All valid numbers are reserved before any other entry is placed, so an unnumbered one cannot
  // take a slot that a later entry asks for. Of two entries with the same number the first keeps
  // it. Numbers 2, 2 and 0 end in slots 2, 1 and 3, counting from 1.
  for (const PartitionEntry* e : used) {
    if (e->number >= 1 && e->number <= count && !taken[e->number - 1])
      taken[e->number - 1] = true;
    else
      later.push_back(e);
  }
  auto put = [&](const PartitionEntry* e, uint32_t slot) {
    uint8_t* p = array.data() + static_cast<size_t>(slot) * kGptEntrySize;
    std::memcpy(p, e->typeGuid, 16);
    std::memcpy(p + 16, e->idGuid, 16);
    Put64(p + 32, e->offset / ss);
    // GPT stores the last sector inclusive, hence the -1 that ReadGpt adds back.
    Put64(p + 40, (e->offset + e->length) / ss - 1);
    Put64(p + 48, e->attributes);
    for (int c = 0; c < 36; ++c) {
      p[56 + 2 * c] = static_cast<uint8_t>(e->name[c]);
      p[57 + 2 * c] = static_cast<uint8_t>(e->name[c] >> 8);
    }
  };
  for (const PartitionEntry* e : used)
    if (std::find(later.begin(), later.end(), e) == later.end()) put(e, e->number - 1);
  for (const PartitionEntry* e : later) {
    // Takes the lowest free slot. The search ends because used.size() was checked against count.
    uint32_t slot = 0;
    while (taken[slot]) ++slot;
    taken[slot] = true;
    put(e, slot);
  }
  // Covers the entries only, not the padding that fills the last sector.
  const uint32_t arrayCrc = Crc32(array.data(), static_cast<size_t>(count) * kGptEntrySize);

  // Makes either header: self is its own sector, other that of its twin, arrayLba the array next
  // to it. The two therefore differ in checksum as well.
  auto header = [&](uint64_t self, uint64_t other, uint64_t arrayLba) {
    std::vector<uint8_t> h(ss, 0);
    std::memcpy(h.data(), "EFI PART", 8);
    Put32(h.data() + 8, 0x00010000);
    Put32(h.data() + 12, 92);
    Put64(h.data() + 24, self);
    Put64(h.data() + 32, other);
    Put64(h.data() + 40, first);
    Put64(h.data() + 48, first + usable - 1);
    std::memcpy(h.data() + 56, table.diskGuid, 16);
    Put64(h.data() + 72, arrayLba);
    Put32(h.data() + 80, count);
    Put32(h.data() + 84, kGptEntrySize);
    Put32(h.data() + 88, arrayCrc);
    // Must come last, over the finished fields and while bytes 16 to 19 are still zero.
    Put32(h.data() + 16, Crc32(h.data(), 92));
    return h;
  };
  std::vector<uint8_t> mbr(ss, 0);
  // Stops before the disk signature, unlike the MBR writer, so that field becomes zero.
  std::memcpy(mbr.data(), oldMbr, 440);
  uint8_t* slot = mbr.data() + 446;
  slot[2] = 0x02;
  slot[4] = 0xEE;
  slot[5] = slot[6] = slot[7] = 0xFF;
  Put32(slot + 8, 1);
  // The protective slot spans sectors 1 to lastLba, which is lastLba sectors, held at the 32-bit
  // maximum on larger disks.
  Put32(slot + 12, static_cast<uint32_t>(std::min<uint64_t>(lastLba, 0xFFFFFFFFu)));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;

  const uint64_t backupArray = lastLba - arraySectors;
  // Arrays go before the headers that point at them, and sector 0 goes last, so a disk without a
  // GPT is not marked as one until both copies are written. The first failure skips the remaining
  // writes.
  uint32_t error = WriteDiskBytes(disk, 2 * ss, array.data(), array.size());
  if (error == ERROR_SUCCESS)
    error = WriteDiskBytes(disk, backupArray * ss, array.data(), array.size());
  if (error == ERROR_SUCCESS) error = WriteDiskBytes(disk, ss, header(1, lastLba, 2).data(), ss);
  if (error == ERROR_SUCCESS)
    error = WriteDiskBytes(disk, lastLba * ss, header(lastLba, 1, backupArray).data(), ss);
  if (error == ERROR_SUCCESS) error = WriteDiskBytes(disk, 0, mbr.data(), ss);
  return error;
}

bool Text(const uint8_t* p, const char* text) { return std::memcmp(p, text, 8) == 0; }

// Tells a volume's boot sector by its opening jump byte together with a file system name at the
// place NTFS, FAT12/16 or FAT32 keeps it.
bool IsBootSector(const uint8_t* sector) {
  if (sector[0] != 0xEB && sector[0] != 0xE9) return false;
  return Text(sector + 3, "NTFS    ") || Text(sector + 54, "FAT12   ") ||
         Text(sector + 54, "FAT16   ") || Text(sector + 54, "FAT     ") ||
         Text(sector + 82, "FAT32   ");
}

}  // namespace

// The extended partition types, whose slots hold a chain of records instead of a volume.
bool IsContainerType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

uint32_t ReadPartitionTable(const DiskImage& disk, PartitionTable* table) {
  *table = PartitionTable();
  table->style = kStyleRaw;
  // Too small for any table, and reported as raw with success, as is a sector 0 without the 55 AA
  // signature.
  if (disk.size < 4ull * disk.sectorSize) return ERROR_SUCCESS;
  std::vector<uint8_t> mbr(disk.sectorSize);
  uint32_t error = ReadDiskBytes(disk, 0, mbr.data(), mbr.size());
  if (error != ERROR_SUCCESS) return error;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return ERROR_SUCCESS;
  // Must precede the slot tests: a volume's boot sector also ends in 55 AA, but holds boot code
  // where an MBR has its slots. The four empty entries keep the rule of whole groups.
  if (IsBootSector(mbr.data())) {
    table->style = kStyleMbr;
    table->superFloppy = true;
    table->entries.resize(4, Empty());
    return ERROR_SUCCESS;
  }
  if (mbr[446 + 4] == 0xEE) {
    error = ReadGpt(disk, table);
    // Only damage turns into a raw disk; a read error is passed on, so a failing disk is not taken
    // for an empty one.
    if (error == kDamaged) {
      *table = PartitionTable();
      table->style = kStyleRaw;  // damaged on both copies: no table
      return ERROR_SUCCESS;
    }
    return error;
  }
  return ReadMbr(disk, mbr.data(), table);
}

uint32_t WritePartitionTable(const DiskImage& disk, const PartitionTable& table) {
  if (table.style != kStyleMbr && table.style != kStyleGpt) return ERROR_INVALID_PARAMETER;
  if (disk.size < 64ull * disk.sectorSize) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> mbr(disk.sectorSize);
  // Read before anything is written, whichever style is wanted, because both writers carry the
  // boot code over; if it cannot be read, the disk is left as it was.
  uint32_t error = ReadDiskBytes(disk, 0, mbr.data(), mbr.size());
  if (error != ERROR_SUCCESS) return error;
  return table.style == kStyleMbr ? WriteMbr(disk, table, mbr.data())
                                  : WriteGpt(disk, table, mbr.data());
}

}  // namespace platform
