/*
 * Answers three control codes of a device that lists, deletes and creates the links from drive
 * letters and GUID names to volumes. A query or deletion parses a binary record of up to three
 * criteria, filters the points built from the volume table, and packs the matches into the
 * caller's buffer. Deletion and creation turn the device name back into a volume, then change
 * either the run-time mount entries or the stored link changes. No list of points is kept between
 * calls.
 */
#include "platform/mount_point_manager.h"

#include <strings.h>
#include <utf8.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/disk_images.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/mount_database.h"
#include "platform/mount_links.h"
#include "platform/partition_table.h"
#include "platform/types.h"
#include "platform/utf16_text.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

// Three groups of 8 bytes, for link, unique ID and device: a 32-bit offset, a 16-bit length and 2
// bytes that answers leave zero.
constexpr uint32_t kPointSize = 24;    // MOUNTMGR_MOUNT_POINT
constexpr uint32_t kPointsHeader = 8;  // Size, NumberOfMountPoints
const char kDmioId[] = "DMIO:ID:";

// The conversion does no checks, so the text must already be valid UTF-8.
std::u16string Wide(const std::string& text) {
  std::u16string out;
  utf8::unchecked::utf8to16(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

// UTF-16 bytes of a record as UTF-8; false when they are no valid text.
bool NarrowBytes(const uint8_t* at, uint32_t bytes, std::string* out) {
  // Copied because text in a record may start at an address not aligned for char16_t. Both callers
  // refuse odd lengths first.
  std::u16string wide(bytes / 2, u'\0');
  std::memcpy(&wide[0], at, bytes / 2 * 2);
  return Utf16ToUtf8Text(wide.data(), wide.size(), out);
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in the Windows memory layout.
bool GuidBytes(const std::string& text, uint8_t bytes[16]) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  std::string hex;
  for (size_t i = 1; i < 37; ++i)
    if (text[i] != '-') hex += text[i];
  if (hex.size() != 32) return false;
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char* end = nullptr;
    raw[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
    if (*end) return false;
  }
  // Data1..Data3 are little-endian in memory.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // "{00112233-4455-6677-..." is stored as 33 22 11 00 55 44 77 66; the last 8 bytes keep their
  // order.
  for (int i = 0; i < 16; ++i) bytes[i] = raw[order[i]];
  return true;
}

// A volume on a single partition takes its ID from the disk: 12 bytes for MBR (signature, then
// partition offset), 24 for GPT (the 8-byte tag, then the partition's GUID). When there is not
// exactly one extent, or the disk or partition cannot be found or read, the tag is followed by the
// volume's own GUID.
std::vector<uint8_t> UniqueId(const MachineVolume& volume) {
  std::vector<uint8_t> id;
  if (volume.extents.size() == 1) {
    DiskImage disk;
    PartitionTable table;
    if (FindDiskImage(volume.extents[0].disk, &disk) &&
        ReadPartitionTable(disk, &table) == ERROR_SUCCESS) {
      for (const PartitionEntry& entry : table.entries) {
        // An entry numbered 0 does not match, even if the extent's partition is 0 too.
        if (entry.number != volume.extents[0].partition || entry.number == 0) continue;
        if (table.style == kStyleMbr) {
          id.resize(12);
          Put32(&id[0], table.signature);
          Put64(&id[4], entry.offset);
          return id;
        }
        if (table.style == kStyleGpt) {
          // The 8 leaves out the terminating zero of kDmioId.
          id.assign(kDmioId, kDmioId + 8);
          id.insert(id.end(), entry.idGuid, entry.idGuid + 16);
          return id;
        }
      }
    }
  }
  uint8_t guid[16] = {};
  GuidBytes(volume.guid, guid);
  id.assign(kDmioId, kDmioId + 8);
  id.insert(id.end(), guid, guid + 16);
  return id;
}

// VolumeOfDevice reads this form back, so the two must change together.
std::string DeviceName(const MachineVolume& volume) {
  return "\\Device\\HarddiskVolume" + std::to_string(volume.number);
}

// A criterion of a MOUNTMGR_MOUNT_POINT record: absent when its length is 0.
struct Criterion {
  bool given = false;
  std::vector<uint8_t> bytes;
};

bool ReadCriterion(const uint8_t* in, uint32_t inSize, uint32_t offset, uint16_t length,
                   Criterion* out) {
  if (length == 0) return true;
  // The offset is tested first so that the subtraction cannot wrap, as offset + length could. With
  // 40 bytes of input and offset 30, a length up to 10 passes.
  if (offset > inSize || length > inSize - offset) return false;
  out->given = true;
  out->bytes.assign(in + offset, in + offset + length);
  return true;
}

// A criterion that is not given matches any name; one that is not valid text matches none, so the
// request selects nothing instead of failing.
bool SameName(const Criterion& criterion, const std::string& name) {
  if (!criterion.given) return true;
  std::string text;
  if (criterion.bytes.size() % 2 != 0 ||
      !NarrowBytes(criterion.bytes.data(), static_cast<uint32_t>(criterion.bytes.size()), &text))
    return false;
  // strcasecmp stops at a zero character; the size test keeps a text that goes on behind one from
  // matching the shorter name.
  return strcasecmp(text.c_str(), name.c_str()) == 0 && text.size() == name.size();
}

// The points a MOUNTMGR_MOUNT_POINT record selects; false for a record
// that does not parse.
bool Select(const void* input, uint32_t inSize, std::vector<MountPoint>* selected) {
  if (!input || inSize < kPointSize) return false;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  Criterion link, id, device;
  if (!ReadCriterion(in, inSize, Get32(in), Get16(in + 4), &link) ||
      !ReadCriterion(in, inSize, Get32(in + 8), Get16(in + 12), &id) ||
      !ReadCriterion(in, inSize, Get32(in + 16), Get16(in + 20), &device))
    return false;
  selected->clear();
  // A point must meet all given criteria, so a record with three zero lengths selects every point,
  // for a deletion too. The ID is compared byte for byte, the names without case.
  for (const MountPoint& point : MountPoints()) {
    if (SameName(link, point.symbolicLink) && SameName(device, point.deviceName) &&
        (!id.given || id.bytes == point.uniqueId))
      selected->push_back(point);
  }
  return true;
}

// MOUNTMGR_MOUNT_POINTS of the points; ERROR_MORE_DATA with Size (and the
// count) when it does not fit.
bool Answer(const std::vector<MountPoint>& points, void* output, uint32_t outSize,
            uint32_t* returned) {
  if (!output || outSize < kPointsHeader) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<std::u16string> links, devices;
  // Names carry no terminating zero. One point with "\DosDevices\C:" (28 bytes), a 12-byte ID and
  // "\Device\HarddiskVolume1" (46 bytes) needs 8 + 24 + 28 + 12 + 46 = 118.
  uint32_t size = kPointsHeader + kPointSize * static_cast<uint32_t>(points.size());
  for (const MountPoint& point : points) {
    links.push_back(Wide(point.symbolicLink));
    devices.push_back(Wide(point.deviceName));
    size += static_cast<uint32_t>(2 * links.back().size() + point.uniqueId.size() +
                                  2 * devices.back().size());
  }
  uint8_t* out = static_cast<uint8_t*>(output);
  Put32(out, size);
  Put32(out + 4, static_cast<uint32_t>(points.size()));
  // The header is written already, so the caller can read the needed size from it and ask again.
  if (size > outSize) {
    *returned = kPointsHeader;
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  // Names and IDs start behind the last fixed record. In the 118-byte case the link is at 32, the
  // ID at 60 and the device at 72.
  uint32_t at = kPointsHeader + kPointSize * static_cast<uint32_t>(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    uint8_t* entry = out + kPointsHeader + kPointSize * i;
    std::memset(entry, 0, kPointSize);
    // Offsets count from the start of the output. The lengths placed must be the ones summed into
    // size above, or the copies would run past the checked end.
    auto place = [&](const void* data, uint32_t bytes, uint8_t* offsetField) {
      Put32(offsetField, at);
      Put16(offsetField + 4, static_cast<uint16_t>(bytes));
      std::memcpy(out + at, data, bytes);
      at += bytes;
    };
    place(links[i].data(), static_cast<uint32_t>(2 * links[i].size()), entry);
    place(points[i].uniqueId.data(), static_cast<uint32_t>(points[i].uniqueId.size()), entry + 8);
    place(devices[i].data(), static_cast<uint32_t>(2 * devices[i].size()), entry + 16);
  }
  *returned = size;
  return true;
}

bool VolumeOfDevice(const std::string& device, MachineVolume* volume) {
  const char prefix[] = "\\Device\\HarddiskVolume";
  const size_t n = sizeof prefix - 1;
  if (device.size() <= n || strncasecmp(device.c_str(), prefix, n) != 0) return false;
  uint32_t number = 0;
  for (size_t i = n; i < device.size(); ++i) {
    // The bound is tested before each multiplication, so number reaches 1000009 at most and cannot
    // overflow.
    if (!std::isdigit(static_cast<unsigned char>(device[i])) || number > 100000) return false;
    number = number * 10 + static_cast<uint32_t>(device[i] - '0');
  }
  return FindVolumeByNumber(number, volume);
}

// The letter of a "\DosDevices\X:" link; 0 for another link.
char LinkLetter(const std::string& link) {
  const char prefix[] = "\\DosDevices\\";
  const size_t n = sizeof prefix - 1;
  if (link.size() != n + 2 || strncasecmp(link.c_str(), prefix, n) != 0 || link[n + 1] != ':' ||
      !std::isalpha(static_cast<unsigned char>(link[n])))
    return 0;
  // RemoveMountEntry compares letters exactly, and the database reads them in upper case, so the
  // case is folded here.
  return static_cast<char>(std::toupper(static_cast<unsigned char>(link[n])));
}

// The "{...}" of a "\??\Volume{...}" link; "" for another link.
std::string LinkGuid(const std::string& link) {
  const char prefix[] = "\\??\\Volume";
  const size_t n = sizeof prefix - 1;
  if (link.size() != n + 38 || strncasecmp(link.c_str(), prefix, n) != 0) return std::string();
  uint8_t ignored[16];
  // GuidBytes only checks the form here; the text goes back in the case it came in.
  return GuidBytes(link.substr(n), ignored) ? link.substr(n) : std::string();
}

uint32_t DeletePoint(const MountPoint& point) {
  MachineVolume volume;
  if (!VolumeOfDevice(point.deviceName, &volume)) return ERROR_FILE_NOT_FOUND;
  if (const char letter = LinkLetter(point.symbolicLink)) {
    // A letter given at run time leaves the database; one of machine.ini
    // is withdrawn.
    if (RemoveMountEntry(letter, std::string(), std::string()) == ERROR_SUCCESS)
      return ERROR_SUCCESS;
    return SetLetterWithdrawn(letter, true);
  }
  // Filed under the volume's key, since the GUID itself is what changes; the empty value marks the
  // link as deleted.
  if (!LinkGuid(point.symbolicLink).empty()) return SetGuidLink(volume.key, std::string());
  return ERROR_FILE_NOT_FOUND;
}

uint32_t CreatePoint(const std::string& link, const std::string& device) {
  MachineVolume volume;
  if (!VolumeOfDevice(device, &volume)) return ERROR_FILE_NOT_FOUND;
  if (const char letter = LinkLetter(link)) {
    MachineVolume holder;
    // The host root gives Z: up to a volume that takes it.
    if (FindListedVolumeByLetter(letter, &holder)) return ERROR_ALREADY_EXISTS;
    // Another volume may take a withdrawn letter: the code then goes on to add a run-time entry,
    // and the withdrawal stays.
    if (LetterWithdrawn(letter)) {
      // machine.ini's letter comes back to its own volume only.
      if (volume.key.size() == 1 && volume.key[0] == letter)
        return SetLetterWithdrawn(letter, false);
    }
    // One letter per volume in this machine.
    if (volume.letter || volume.guid.empty()) return ERROR_INVALID_PARAMETER;
    MountEntry entry;
    entry.volume = volume.guid;
    entry.letter = letter;
    return AddMountEntry(entry);
  }
  const std::string guid = LinkGuid(link);
  if (guid.empty()) return ERROR_INVALID_PARAMETER;
  MachineVolume holder;
  if (FindVolumeByGuid(guid, &holder)) return ERROR_ALREADY_EXISTS;
  // One GUID link per volume: a new one only after the old one went.
  if (!volume.guid.empty()) return ERROR_INVALID_PARAMETER;
  // Either case is accepted, but the link is stored in lower case.
  std::string lower = guid;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return SetGuidLink(volume.key, lower);
}

bool Create(const void* input, uint32_t inSize) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  if (!in || inSize < 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Four 16-bit fields: offset and length of the link, then of the device. A 28-byte link at 8 and
  // a 46-byte device at 36 make a record of 82 bytes. Held in 32 bits, they compare directly with
  // inSize.
  const uint32_t linkAt = Get16(in), linkBytes = Get16(in + 2);
  const uint32_t deviceAt = Get16(in + 4), deviceBytes = Get16(in + 6);
  std::string link, device;
  if (linkAt > inSize || linkBytes > inSize - linkAt || deviceAt > inSize ||
      deviceBytes > inSize - deviceAt || linkBytes % 2 || deviceBytes % 2 || !linkBytes ||
      !deviceBytes || !NarrowBytes(in + linkAt, linkBytes, &link) ||
      !NarrowBytes(in + deviceAt, deviceBytes, &device)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint32_t error = CreatePoint(link, device);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
             uint32_t* returned) {
  *returned = 0;
  std::vector<MountPoint> points;
  switch (code) {
    case IOCTL_MOUNTMGR_QUERY_POINTS:
      // A record that does not parse leaves the switch and ends in ERROR_INVALID_PARAMETER below.
      if (!Select(in, inSize, &points)) break;
      return Answer(points, out, outSize, returned);
    case IOCTL_MOUNTMGR_DELETE_POINTS: {
      if (!Select(in, inSize, &points)) break;
      // The answer lists what is deleted; it must fit before anything goes.
      if (!Answer(points, out, outSize, returned)) return false;
      // Points go one by one and are not put back: if the third fails, the first two stay deleted,
      // while the buffer still lists the whole selection.
      for (const MountPoint& point : points) {
        const uint32_t error = DeletePoint(point);
        if (error != ERROR_SUCCESS) {
          *returned = 0;
          SetLastError(error);
          return false;
        }
      }
      return true;
    }
    case IOCTL_MOUNTMGR_CREATE_POINT:
      return Create(in, inSize);
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

namespace {

// Gives up to two points, the letter first, with the same ID and device name; a volume with
// neither letter nor GUID gives none.
void AddPoints(const MachineVolume& volume, std::vector<MountPoint>* points) {
  const std::vector<uint8_t> id = UniqueId(volume);
  const std::string device = DeviceName(volume);
  if (volume.letter)
    points->push_back({std::string("\\DosDevices\\") + volume.letter + ":", id, device});
  if (!volume.guid.empty()) points->push_back({"\\??\\Volume" + volume.guid, id, device});
}

}  // namespace

std::vector<MountPoint> MountPoints() {
  std::vector<MountPoint> points;
  bool zTaken = false;
  for (const MachineVolume& volume : MachineVolumes()) {
    AddPoints(volume, &points);
    zTaken = zTaken || volume.letter == 'Z';
  }
  // The host root holds Z: (the program's own files), so a letter search
  // must see it taken.
  MachineVolume root;
  // Added last, and only when no listed volume has the letter, so the root does not double a Z:
  // that was taken.
  if (!zTaken && FindVolumeByLetter('Z', &root)) AddPoints(root, &points);
  return points;
}

void RegisterMountPointManager() { RegisterDevice("MountPointManager", &Control); }

}  // namespace platform
