/*
 * Serves device controls, reads and writes for the emulated disks and their partitions, working on
 * the disk images. The handler, reader and writer it hands out hold just a disk and a partition
 * number, so each call looks up the image, and the partition table where it needs one, afresh.
 * Controls checks sizes and packs or unpacks the records at fixed byte offsets, reporting failure
 * through the last error; the reader and writer return theirs. What is not in the image, such as
 * an ejected medium or a shortened next transfer, is in g_states under g_stateMutex, which is not
 * recursive: code that holds it must not call Ejected or TakeCut.
 */
#include "platform/disk_controls.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/disk_images.h"
#include "platform/drive_layout_records.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/machine.h"
#include "platform/partition_table.h"
#include "platform/types.h"

namespace platform {
namespace {

const uint32_t kFileDeviceDisk = 7;
const uint32_t kFixedMedia = 12, kRemovableMedia = 11;
const uint32_t kLayoutHeaderEx = 48, kEntryEx = 144;
const uint32_t kLayoutHeader = 8, kEntry = 32;
const uint32_t kMaxDisks = 32;
const uint32_t kNotLocked = 158;  // ERROR_NOT_LOCKED
const uint32_t kHotplugSize = 8;
const uint32_t kBusUsb = 7;

// Not 0, because a cut of 0 is a real setting: the next transfer then moves nothing.
constexpr int64_t kNoCut = -1;

// Kept by disk number for the life of the process; registering the disks again does not reset it.
struct DiskState {
  bool busy = false;
  bool locked = false;
  bool ejected = false;
  // While not 0, SetHotplug fails with this error.
  uint32_t hotplugRefusal = 0;
  int64_t readCut = kNoCut;  // bytes the next read moves at most
  int64_t writeCut = kNoCut;
};

std::mutex g_stateMutex;
// Looked up with operator[], so a disk seen for the first time gets the default state.
std::map<uint32_t, DiskState> g_states;
uint32_t g_registered = 0;  // PhysicalDrive names registered so far

// The false result lets callers write return Fail(...) or append || Fail(...) to a condition.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

bool Ejected(uint32_t disk) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  return g_states[disk].ejected;
}

// The cut a test set for the disk's next transfer, taken (size when none).
uint32_t TakeCut(uint32_t disk, bool write, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  int64_t& cut = write ? g_states[disk].writeCut : g_states[disk].readCut;
  if (cut == kNoCut) return size;
  // With a cut of 100, a transfer of 512 gets 100 and the one after it its full size. The cut is
  // used up even if it was larger than the transfer.
  const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(cut, size));
  cut = kNoCut;
  return count;
}

// Type 0 is an unused table entry and a container holds further partitions, so neither counts as a
// partition with a known type.
bool Recognized(uint8_t type) { return type != 0 && !IsContainerType(type); }

// PARTITION_INFORMATION_EX at p.
void PutEntryEx(uint8_t* p, uint32_t style, const PartitionEntry& e) {
  // Cleared first so that the gaps between fields, and the style-dependent part of a disk that is
  // neither MBR nor GPT, go out as zeros.
  std::memset(p, 0, kEntryEx);
  Put32(p, style);
  Put64(p + 8, e.offset);
  Put64(p + 16, e.length);
  Put32(p + 24, e.number);
  if (style == kStyleMbr) {
    p[32] = e.type;
    p[33] = e.boot;
    p[34] = Recognized(e.type);
    Put32(p + 36, e.hiddenSectors);
  } else if (style == kStyleGpt) {
    std::memcpy(p + 32, e.typeGuid, 16);
    std::memcpy(p + 48, e.idGuid, 16);
    Put64(p + 64, e.attributes);
    std::memcpy(p + 72, e.name, 72);
  }
}

// Reads back what PutEntryEx lays out, except byte 34, which follows from the type. A style other
// than MBR is read in the GPT form, and the fields of the form not read stay zero.
PartitionEntry GetEntryEx(const uint8_t* p, uint32_t style) {
  PartitionEntry e;
  std::memset(&e, 0, sizeof e);
  e.offset = Get64(p + 8);
  e.length = Get64(p + 16);
  e.number = Get32(p + 24);
  if (style == kStyleMbr) {
    e.type = p[32];
    e.boot = p[33] != 0;
    e.hiddenSectors = Get32(p + 36);
  } else {
    std::memcpy(e.typeGuid, p + 32, 16);
    std::memcpy(e.idGuid, p + 48, 16);
    e.attributes = Get64(p + 64);
    std::memcpy(e.name, p + 72, 72);
  }
  return e;
}

// PARTITION_INFORMATION at p.
void PutEntry(uint8_t* p, const PartitionEntry& e) {
  std::memset(p, 0, kEntry);
  Put64(p, e.offset);
  Put64(p + 8, e.length);
  Put32(p + 16, e.hiddenSectors);
  Put32(p + 20, e.number);
  p[24] = e.type;
  p[25] = e.boot;
  p[26] = Recognized(e.type);
}

// The reverse of PutEntry; byte 26 is passed over because it follows from the type.
PartitionEntry GetEntry(const uint8_t* p) {
  PartitionEntry e;
  std::memset(&e, 0, sizeof e);
  e.offset = Get64(p);
  e.length = Get64(p + 8);
  e.hiddenSectors = Get32(p + 16);
  e.number = Get32(p + 20);
  e.type = p[24];
  e.boot = p[25] != 0;
  return e;
}

// One object serves one request. Control must fill image_ before a helper runs, as the helpers
// take geometry, size and bus type from it.
class Controls {
 public:
  Controls(uint32_t disk, uint32_t partition) : disk_(disk), partition_(partition) {}

  bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) {
    *returned = 0;
    if (!FindDiskImage(disk_, &image_)) return Fail(ERROR_FILE_NOT_FOUND);
    const uint8_t* input = static_cast<const uint8_t*>(in);
    uint8_t* output = static_cast<uint8_t*>(out);
    // Handled ahead of the ejected test, so a disk without its medium can still be unlocked or
    // ejected again.
    if (code == IOCTL_STORAGE_EJECT_MEDIA || code == IOCTL_STORAGE_MEDIA_REMOVAL ||
        code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME || code == FSCTL_DISMOUNT_VOLUME)
      return Medium(code, input, inSize);
    if (Ejected(disk_)) return Fail(ERROR_NOT_READY);
    switch (code) {
      case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
        return Geometry(code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, output, outSize, returned);
      case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        return LayoutEx(output, outSize, returned);
      case IOCTL_DISK_GET_DRIVE_LAYOUT:
        return Layout(output, outSize, returned);
      case IOCTL_DISK_SET_DRIVE_LAYOUT_EX:
        return SetLayoutEx(input, inSize);
      case IOCTL_DISK_SET_DRIVE_LAYOUT:
        return SetLayout(input, inSize);
      case IOCTL_DISK_GET_PARTITION_INFO_EX:
      case IOCTL_DISK_GET_PARTITION_INFO:
        return PartitionInfo(code == IOCTL_DISK_GET_PARTITION_INFO_EX, output, outSize, returned);
      case IOCTL_DISK_SET_PARTITION_INFO_EX:
        // The style takes the first 4 bytes and the MBR type is the byte at offset 8, so 9 bytes
        // are the least that hold both.
        if (!input || inSize < 9) return Fail(ERROR_INVALID_PARAMETER);
        if (Get32(input) != kStyleMbr) return Fail(ERROR_INVALID_PARAMETER);
        return SetPartitionType(input[8]);
      case IOCTL_DISK_SET_PARTITION_INFO:
        if (!input || inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
        return SetPartitionType(input[0]);
      case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        if (!output || outSize < 12) return Fail(ERROR_INSUFFICIENT_BUFFER);
        Put32(output, kFileDeviceDisk);
        Put32(output + 4, disk_);
        Put32(output + 8, partition_);
        *returned = 12;
        return true;
      case IOCTL_DISK_UPDATE_PROPERTIES:
        return true;  // every control reads the table from the image
      case IOCTL_STORAGE_QUERY_PROPERTY:
        return Descriptor(input, inSize, output, outSize, returned);
      case IOCTL_STORAGE_GET_HOTPLUG_INFO:
        return GetHotplug(output, outSize, returned);
      case IOCTL_STORAGE_SET_HOTPLUG_INFO:
        return SetHotplug(input, inSize);
      default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
  }

 private:
  bool Table(PartitionTable* table) {
    uint32_t error = ReadPartitionTable(image_, table);
    return error == ERROR_SUCCESS || Fail(error);
  }

  bool Geometry(bool extended, uint8_t* out, uint32_t size, uint32_t* returned) {
    const uint32_t need = extended ? 32 : 24;
    if (!out || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(out, 0, need);
    // Widened before multiplying so the product is made in 64 bits. With 255 tracks, 63 sectors
    // and 512 bytes a cylinder is 8225280 bytes, and a 1 GiB image reports 130 cylinders; the
    // remainder shows only in the exact size of the extended form.
    const uint64_t perCylinder = static_cast<uint64_t>(image_.tracksPerCylinder) *
                                 image_.sectorsPerTrack * image_.sectorSize;
    Put64(out, image_.size / perCylinder);
    Put32(out + 8, image_.removable ? kRemovableMedia : kFixedMedia);
    Put32(out + 12, image_.tracksPerCylinder);
    Put32(out + 16, image_.sectorsPerTrack);
    Put32(out + 20, image_.sectorSize);
    if (extended) Put64(out + 24, image_.size);
    *returned = need;
    return true;
  }

  bool LayoutEx(uint8_t* out, uint32_t size, uint32_t* returned) {
    PartitionTable table;
    if (!Table(&table)) return false;
    const uint32_t count = static_cast<uint32_t>(table.entries.size());
    // The Windows record has one entry built in, so an empty table still takes 48 + 144 = 192
    // bytes; two entries take 336.
    const uint32_t need = kLayoutHeaderEx + kEntryEx * (count ? count : 1);
    if (!out || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(out, 0, need);
    Put32(out, table.style);
    Put32(out + 4, count);
    if (table.style == kStyleMbr) {
      Put32(out + 8, table.signature);
    } else if (table.style == kStyleGpt) {
      std::memcpy(out + 8, table.diskGuid, 16);
      Put64(out + 24, table.firstUsable);
      Put64(out + 32, table.usableLength);
      Put32(out + 40, table.maxCount);
    }
    for (uint32_t i = 0; i < count; ++i)
      PutEntryEx(out + kLayoutHeaderEx + kEntryEx * i, table.style, table.entries[i]);
    *returned = need;
    return true;
  }

  bool Layout(uint8_t* out, uint32_t size, uint32_t* returned) {
    PartitionTable table;
    if (!Table(&table)) return false;
    // The older record has no room for GUIDs, so just MBR disks can be described by it.
    if (table.style != kStyleMbr) return Fail(ERROR_NOT_SUPPORTED);
    const uint32_t count = static_cast<uint32_t>(table.entries.size());
    // Unlike LayoutEx, an empty table needs the 8 header bytes alone; four entries take 8 + 4 * 32
    // = 136. The header is written in full and PutEntry clears each entry, so no byte of the
    // result is left unset.
    const uint32_t need = kLayoutHeader + kEntry * count;
    if (!out || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    Put32(out, count);
    Put32(out + 4, table.signature);
    for (uint32_t i = 0; i < count; ++i)
      PutEntry(out + kLayoutHeader + kEntry * i, table.entries[i]);
    *returned = need;
    return true;
  }

  bool Write(const PartitionTable& table) {
    uint32_t error = WritePartitionTable(image_, table);
    return error == ERROR_SUCCESS || Fail(error);
  }

  bool SetLayoutEx(const uint8_t* in, uint32_t size) {
    if (!in || size < kLayoutHeaderEx) return Fail(ERROR_INVALID_PARAMETER);
    PartitionTable table;
    table.style = Get32(in);
    const uint32_t count = Get32(in + 4);
    // The input must cover each entry its own count announces before the loop reads them. The
    // limit of 4096 entries bounds the work, and the 64-bit sum cannot wrap.
    if (table.style > kStyleGpt || count > 4096 ||
        size < kLayoutHeaderEx + static_cast<uint64_t>(kEntryEx) * count)
      return Fail(ERROR_INVALID_PARAMETER);
    table.signature = Get32(in + 8);
    std::memset(table.diskGuid, 0, 16);
    // These stay zero unless the style is GPT, whose header carries them.
    table.firstUsable = table.usableLength = 0;
    table.maxCount = 0;
    if (table.style == kStyleGpt) {
      std::memcpy(table.diskGuid, in + 8, 16);
      table.firstUsable = Get64(in + 24);
      table.usableLength = Get64(in + 32);
      table.maxCount = Get32(in + 40);
    }
    for (uint32_t i = 0; i < count; ++i)
      table.entries.push_back(GetEntryEx(in + kLayoutHeaderEx + kEntryEx * i, table.style));
    return Write(table);
  }

  bool SetLayout(const uint8_t* in, uint32_t size) {
    if (!in || size < kLayoutHeader) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t count = Get32(in);
    if (count > 4096 || size < kLayoutHeader + static_cast<uint64_t>(kEntry) * count)
      return Fail(ERROR_INVALID_PARAMETER);
    PartitionTable table;
    // The older record has no style field and stands for an MBR table.
    table.style = kStyleMbr;
    table.signature = Get32(in + 4);
    for (uint32_t i = 0; i < count; ++i)
      table.entries.push_back(GetEntry(in + kLayoutHeader + kEntry * i));
    return Write(table);
  }

  // The entry of this partition; the whole disk is one entry from 0.
  bool Entry(const PartitionTable& table, PartitionEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    if (partition_ == 0) {
      entry->length = image_.size;
      return true;
    }
    for (const PartitionEntry& e : table.entries) {
      if (e.number == partition_) {
        *entry = e;
        return true;
      }
    }
    // Reached when the table, read anew for this request, has no entry of that number.
    return Fail(ERROR_FILE_NOT_FOUND);
  }

  bool PartitionInfo(bool extended, uint8_t* out, uint32_t size, uint32_t* returned) {
    PartitionTable table;
    PartitionEntry entry;
    // A table that cannot be read or a partition that is gone is reported before the buffer is
    // looked at; the helper that failed has already set the last error.
    if (!Table(&table) || !Entry(table, &entry)) return false;
    const uint32_t need = extended ? kEntryEx : kEntry;
    if (!out || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!extended && table.style != kStyleMbr) return Fail(ERROR_NOT_SUPPORTED);
    if (extended)
      PutEntryEx(out, table.style, entry);
    else
      PutEntry(out, entry);
    *returned = need;
    return true;
  }

  bool SetPartitionType(uint8_t type) {
    PartitionTable table;
    if (!Table(&table)) return false;
    // Partition 0 is the whole disk and has no type. Type 0 would mark the entry unused and a
    // container type would turn it into a holder of other partitions, so both are refused.
    if (table.style != kStyleMbr || partition_ == 0 || type == 0 || IsContainerType(type))
      return Fail(ERROR_INVALID_PARAMETER);
    for (PartitionEntry& e : table.entries) {
      if (e.number == partition_) {
        e.type = type;
        return Write(table);
      }
    }
    return Fail(ERROR_FILE_NOT_FOUND);
  }

  bool Descriptor(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t size,
                  uint32_t* returned) {
    // Only standard queries of the device and access-alignment properties
    // are served.
    if (!in || inSize < 8 || Get32(in + 4) != PropertyStandardQuery)
      return Fail(ERROR_INVALID_PARAMETER);
    if (Get32(in) == StorageAccessAlignmentProperty) return Alignment(out, size, returned);
    if (Get32(in) != StorageDeviceProperty) return Fail(ERROR_INVALID_PARAMETER);
    std::string strings;
    // An offset left at 0 tells the caller that the disk has no such text.
    uint32_t offsets[4] = {};
    const std::string* texts[4] = {&image_.vendor, &image_.product, &image_.revision,
                                   &image_.serial};
    const uint32_t header = 40;
    for (int i = 0; i < 4; ++i) {
      if (texts[i]->empty()) continue;
      // Texts follow the 40-byte header, each with its ending zero: vendor "AB" and product "XYZ"
      // start at 40 and 43, and a revision would start at 47.
      offsets[i] = header + static_cast<uint32_t>(strings.size());
      strings += *texts[i];
      strings += '\0';
    }
    std::string record(header, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&record[0]);
    Put32(p, header);
    // The full size goes here even when the caller's buffer takes less.
    Put32(p + 4, header + static_cast<uint32_t>(strings.size()));
    p[10] = image_.removable;
    for (int i = 0; i < 4; ++i) Put32(p + 12 + 4 * i, offsets[i]);
    Put32(p + 28, image_.busType);
    record += strings;
    if (!out || size < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // A short buffer gets the front of the record and success. Its first 8 bytes include the full
    // size, so a caller can ask with 8 bytes, then again with enough room; that is why less than 8
    // is refused.
    const uint32_t copied = std::min<uint32_t>(size, static_cast<uint32_t>(record.size()));
    std::memcpy(out, record.data(), copied);
    *returned = copied;
    return true;
  }

  bool Alignment(uint8_t* out, uint32_t size, uint32_t* returned) {
    // An image without a physical sector size answers as a disk that does not know this query.
    if (image_.physicalSectorSize == 0) return Fail(ERROR_INVALID_FUNCTION);
    STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR descriptor{};
    if (!out || size < sizeof descriptor) return Fail(ERROR_INSUFFICIENT_BUFFER);
    descriptor.Version = descriptor.Size = sizeof descriptor;
    descriptor.BytesPerCacheLine = 64;
    descriptor.BytesPerLogicalSector = image_.sectorSize;
    descriptor.BytesPerPhysicalSector = image_.physicalSectorSize;
    std::memcpy(out, &descriptor, sizeof descriptor);
    *returned = sizeof descriptor;
    return true;
  }

  std::string HotplugPath() const {
    return MachineRoot() + "/disk" + std::to_string(disk_) + ".hotplug";
  }

  // STORAGE_HOTPLUG_INFO: Size, MediaRemovable, MediaHotplug, DeviceHotplug,
  // WriteCacheEnableOverride.
  void Hotplug(uint8_t record[kHotplugSize]) const {
    std::ifstream in(HotplugPath(), std::ios::binary);
    // The stored record counts only if all 8 bytes are there and its size field says 8. Otherwise
    // the defaults below replace it, clearing whatever a partial read left.
    if (in.read(reinterpret_cast<char*>(record), kHotplugSize) && Get32(record) == kHotplugSize) {
      // Comes from the image instead of the stored byte, so it follows the image if that changes.
      record[4] = image_.removable;
      return;
    }
    std::memset(record, 0, kHotplugSize);
    Put32(record, kHotplugSize);
    record[4] = image_.removable;
    // Until a record is stored, a USB disk reports itself as hot-pluggable and others do not.
    record[6] = image_.busType == kBusUsb;
  }

  bool GetHotplug(uint8_t* out, uint32_t size, uint32_t* returned) {
    if (!out || size < kHotplugSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    Hotplug(out);
    *returned = kHotplugSize;
    return true;
  }

  bool SetHotplug(const uint8_t* in, uint32_t size) {
    {
      // The refusal is tested before the input, so it also answers malformed requests. The block
      // ends the lock before the file work.
      std::lock_guard<std::mutex> lock(g_stateMutex);
      if (g_states[disk_].hotplugRefusal) return Fail(g_states[disk_].hotplugRefusal);
    }
    if (!in || size < kHotplugSize || Get32(in) != kHotplugSize)
      return Fail(ERROR_INVALID_PARAMETER);
    uint8_t record[kHotplugSize];
    // Starts from the present record, so the size and the removable flag are carried over and only
    // the last three bytes come from the caller.
    Hotplug(record);
    // Compared as true or false, since a caller may send any non-zero byte for true.
    if ((in[4] != 0) != (record[4] != 0))
      return Fail(ERROR_INVALID_PARAMETER);  // fixed by the medium
    std::memcpy(record + 5, in + 5, 3);
    std::ofstream out(HotplugPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(record), kHotplugSize);
    return out.good() || Fail(ERROR_WRITE_FAULT);
  }

  bool Medium(uint32_t code, const uint8_t* in, uint32_t inSize) {
    // Held over both test and change, so of two lock requests at the same time only one succeeds.
    std::lock_guard<std::mutex> lock(g_stateMutex);
    DiskState& state = g_states[disk_];
    switch (code) {
      case FSCTL_LOCK_VOLUME:
        // A second lock is refused too, whoever holds the first; the state does not record an
        // owner.
        if (state.busy || state.locked) return Fail(ERROR_ACCESS_DENIED);
        state.locked = true;
        return true;
      case FSCTL_UNLOCK_VOLUME:
        if (!state.locked) return Fail(kNotLocked);
        state.locked = false;
        return true;
      // Succeeds without changing state and does not ask for a lock first.
      case FSCTL_DISMOUNT_VOLUME:
        return true;
      case IOCTL_STORAGE_MEDIA_REMOVAL:
        // The request is checked for its one byte and for a removable medium; no state changes.
        if (!in || inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
        return image_.removable || Fail(ERROR_INVALID_FUNCTION);
      default:  // IOCTL_STORAGE_EJECT_MEDIA
        if (!image_.removable) return Fail(ERROR_INVALID_FUNCTION);
        // From now on the reader, the writer and the controls outside this method fail with
        // ERROR_NOT_READY until RestoreDiskMedium.
        state.ejected = true;
        return true;
    }
  }

  uint32_t disk_, partition_;
  DiskImage image_;
};

}  // namespace

// Captures the two numbers by value, so the handler can outlive this call, and makes a new
// Controls for each request.
DeviceHandler DiskDeviceHandler(uint32_t disk, uint32_t partition) {
  return [disk, partition](uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) {
    return Controls(disk, partition).Control(code, in, inSize, out, outSize, returned);
  };
}

uint32_t PartitionRange(uint32_t disk, uint32_t partition, DiskImage* image, uint64_t* offset,
                        uint64_t* length) {
  if (!FindDiskImage(disk, image)) return ERROR_FILE_NOT_FOUND;
  *offset = 0;
  *length = image->size;
  // Returns before the table is read, so the whole disk stays reachable even when its table is
  // unreadable.
  if (partition == 0) return ERROR_SUCCESS;
  PartitionTable table;
  uint32_t error = ReadPartitionTable(*image, &table);
  if (error != ERROR_SUCCESS) return error;
  for (const PartitionEntry& e : table.entries) {
    if (e.number == partition) {
      *offset = e.offset;
      *length = e.length;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

uint32_t ReadImageRange(const DiskImage& image, uint64_t rangeOffset, uint64_t rangeLength,
                        uint64_t offset, void* data, uint32_t size, uint32_t* done) {
  *done = 0;
  // Reading at or past the end is success with 0 bytes, as at the end of a file. It also keeps the
  // subtraction below from wrapping.
  if (offset >= rangeLength || size == 0) return ERROR_SUCCESS;
  // In a range of 1000 bytes, a read of 512 at offset 800 gets the last 200.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, rangeLength - offset));
  uint32_t error = ReadDiskBytes(image, rangeOffset + offset, data, count);
  if (error == ERROR_SUCCESS) *done = count;
  return error;
}

DeviceReader DiskDeviceReader(uint32_t disk, uint32_t partition) {
  return [disk, partition](uint64_t offset, void* data, uint32_t size, uint32_t* done) {
    *done = 0;
    if (Ejected(disk)) return static_cast<uint32_t>(ERROR_NOT_READY);
    DiskImage image;
    uint64_t start = 0, length = 0;
    uint32_t error = PartitionRange(disk, partition, &image, &start, &length);
    if (error != ERROR_SUCCESS) return error;
    // The cut is taken last, so a read that fails on a missing medium or partition leaves it for
    // the next one.
    return ReadImageRange(image, start, length, offset, data, TakeCut(disk, false, size), done);
  };
}

DeviceWriter DiskDeviceWriter(uint32_t disk, uint32_t partition) {
  return [disk, partition](uint64_t offset, const void* data, uint32_t size, uint32_t* done) {
    *done = 0;
    if (Ejected(disk)) return static_cast<uint32_t>(ERROR_NOT_READY);
    DiskImage image;
    uint64_t start = 0, length = 0;
    uint32_t error = PartitionRange(disk, partition, &image, &start, &length);
    if (error != ERROR_SUCCESS) return error;
    // A raw disk moves whole sectors only, inside the device.
    const uint32_t sector = image.sectorSize ? image.sectorSize : 512;
    // Offsets count from the start of the partition. A write is refused whole where a read would
    // be shortened: with 512-byte sectors and a length of 1024, 1024 bytes at offset 512 fail
    // because only 512 are left. Testing offset > length first keeps the subtraction from
    // wrapping.
    if (size == 0 || size % sector != 0 || offset % sector != 0 || offset > length ||
        size > length - offset)
      return static_cast<uint32_t>(ERROR_INVALID_PARAMETER);
    // Taken after the checks, so a refused write does not use up the cut. The shortened count need
    // not be whole sectors.
    const uint32_t count = TakeCut(disk, true, size);
    if (count == 0) return static_cast<uint32_t>(ERROR_SUCCESS);
    error = WriteDiskBytes(image, start + offset, data, count);
    if (error == ERROR_SUCCESS) *done = count;
    return error;
  };
}

// \Device\Harddisk1\Partition2 gives disk 1 and partition 2, in any case of letters. On false the
// outputs may already have been written.
bool ParseDiskTarget(const std::string& target, uint32_t* disk, uint32_t* partition) {
  const char prefix[] = "\\Device\\Harddisk";
  if (strncasecmp(target.c_str(), prefix, sizeof prefix - 1) != 0) return false;
  const char* p = target.c_str() + sizeof prefix - 1;
  char* end = nullptr;
  // strtoul would accept blanks and a sign, so the first character must be a digit.
  if (*p < '0' || *p > '9') return false;
  *disk = static_cast<uint32_t>(std::strtoul(p, &end, 10));
  if (strncasecmp(end, "\\Partition", 10) != 0 || end[10] < '0' || end[10] > '9') return false;
  *partition = static_cast<uint32_t>(std::strtoul(end + 10, &end, 10));
  // Anything after the partition number makes the target invalid.
  return *end == 0;
}

void RegisterDiskDevices() {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  // Names from the last call go first, so a disk whose image has gone does not keep its device.
  for (uint32_t n = 0; n < g_registered; ++n) UnregisterDevice("PhysicalDrive" + std::to_string(n));
  g_registered = 0;
  for (const DiskImage& disk : DiskImages()) {
    if (disk.number >= kMaxDisks) continue;
    RegisterDevice("PhysicalDrive" + std::to_string(disk.number), DiskDeviceHandler(disk.number, 0),
                   DiskDeviceReader(disk.number, 0), DiskDeviceWriter(disk.number, 0));
    // One above the highest number registered, not a count: disks 0 and 2 give 3, and the next
    // call then covers number 1 as well.
    g_registered = std::max(g_registered, disk.number + 1);
  }
}

// While busy, FSCTL_LOCK_VOLUME fails with ERROR_ACCESS_DENIED; a lock already held stays, and
// transfers go on.
void SetDiskBusy(uint32_t disk, bool busy) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_states[disk].busy = busy;
}

// Clears the ejected mark alone; a lock, a pending cut or a hotplug refusal remains.
void RestoreDiskMedium(uint32_t disk) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_states[disk].ejected = false;
}

// Applies to one read of the disk or any of its partitions, as they share the state. A second call
// before that read replaces the first value.
void CutNextDiskRead(uint32_t disk, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_states[disk].readCut = bytes;
}

void CutNextDiskWrite(uint32_t disk, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_states[disk].writeCut = bytes;
}

// An error of 0 ends the refusal.
void RefuseDiskHotplug(uint32_t disk, uint32_t error) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  g_states[disk].hotplugRefusal = error;
}

}  // namespace platform
