/*
 * Reads machine.ini into disk descriptions and moves raw bytes to and from the image files. Each
 * disk section starts from Defaults, its key lines go through Apply, and the sizes that depend on
 * the whole section or on the image are settled after the last line. Nothing is cached: every
 * lookup parses the file and stats the images again, so an edit shows on the next call. The byte
 * functions take only the path from a description and open the image anew for each transfer.
 */
#include "platform/disk_images.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/types.h"

namespace platform {
namespace {

// All-blank text must return early: substr with npos as its start would throw.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The value after "key=" with only the line end removed: identity strings
// keep their blanks, as a device reports them.
std::string RawValue(const std::string& line, size_t eq) {
  // getline has already taken the line feed, so in a file with CRLF ends it is the carriage return
  // that goes here.
  std::string value = line.substr(eq + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  return value;
}

// Base 0 lets the prefix choose: "0x200" gives 512 and "010" gives 8. Empty text or anything left
// after the digits, as in "512b", gives the fallback.
uint32_t Number(const std::string& text, uint32_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  return *end == 0 ? static_cast<uint32_t>(value) : fallback;
}

// Names must match whole, in any case. Other text is tried as a number, so "8" gives 8, and an
// unknown word ends as 11, the same as sata.
uint32_t BusType(const std::string& text) {
  static const std::pair<const char*, uint32_t> kNames[] = {
      {"scsi", 1}, {"atapi", 2}, {"ata", 3}, {"usb", 7},      {"iscsi", 9},
      {"sas", 10}, {"sata", 11}, {"sd", 12}, {"virtual", 14}, {"nvme", 17}};
  for (const auto& name : kNames)
    if (strcasecmp(name.first, text.c_str()) == 0) return name.second;
  return Number(text, 11);
}

DiskImage Defaults(uint32_t number) {
  DiskImage d;
  d.number = number;
  d.path = MachineRoot() + "/disk" + std::to_string(number) + ".img";
  d.sectorSize = 512;
  d.physicalSectorSize = 0xFFFFFFFF;  // the sector size unless given
  d.busType = 11;
  d.removable = false;
  d.tracksPerCylinder = 255;
  d.sectorsPerTrack = 63;
  d.size = 0;
  return d;
}

// Keys match in any case, unknown ones are ignored, and a repeated key overrides the earlier one.
// The untrimmed line comes along because identity strings keep their blanks. Values out of range
// fall back: sectorSize=1024 gives 512, tracks=0 gives 255.
void Apply(DiskImage* d, const std::string& key, const std::string& line, size_t eq) {
  const std::string value = Trim(line.substr(eq + 1));
  if (strcasecmp(key.c_str(), "image") == 0)
    d->path = !value.empty() && value[0] == '/' ? value : MachineRoot() + "/" + value;
  else if (strcasecmp(key.c_str(), "sectorSize") == 0)
    d->sectorSize = Number(value, 512) == 4096 ? 4096 : 512;
  else if (strcasecmp(key.c_str(), "physicalSectorSize") == 0)
    d->physicalSectorSize =
        strcasecmp(value.c_str(), "refuse") == 0 ? 0 : (Number(value, 512) == 4096 ? 4096 : 512);
  else if (strcasecmp(key.c_str(), "bus") == 0)
    d->busType = BusType(value);
  else if (strcasecmp(key.c_str(), "vendor") == 0)
    d->vendor = RawValue(line, eq);
  else if (strcasecmp(key.c_str(), "product") == 0)
    d->product = RawValue(line, eq);
  else if (strcasecmp(key.c_str(), "revision") == 0)
    d->revision = RawValue(line, eq);
  else if (strcasecmp(key.c_str(), "serial") == 0)
    d->serial = RawValue(line, eq);
  else if (strcasecmp(key.c_str(), "removable") == 0)
    d->removable = Number(value, 0) != 0;
  else if (strcasecmp(key.c_str(), "tracks") == 0)
    d->tracksPerCylinder = Number(value, 255) ? Number(value, 255) : 255;
  else if (strcasecmp(key.c_str(), "sectors") == 0)
    d->sectorsPerTrack = Number(value, 63) ? Number(value, 63) : 63;
}

}  // namespace

// The map orders the disks by number whatever their order in the file. A machine.ini that cannot
// be opened gives an empty list.
std::vector<DiskImage> DiskImages() {
  std::map<uint32_t, DiskImage> disks;
  std::ifstream in(MachineRoot() + "/machine.ini");
  std::string line;
  DiskImage* current = nullptr;
  while (std::getline(in, line)) {
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    if (trimmed[0] == '[') {
      std::string section = Trim(trimmed.substr(1, trimmed.find(']') - 1));
      // Cleared at every header, so the keys of a section that is not a disk are skipped instead
      // of landing in the disk before it.
      current = nullptr;
      // The digit test keeps out what strtoul would accept by itself, such as the sign in
      // "[disk-1]".
      if (section.size() > 4 && strncasecmp(section.c_str(), "disk", 4) == 0 &&
          std::isdigit(static_cast<unsigned char>(section[4]))) {
        char* end = nullptr;
        uint32_t number = static_cast<uint32_t>(std::strtoul(section.c_str() + 4, &end, 10));
        // emplace leaves an existing entry alone, so a second section for the same disk adds to
        // the first. The pointer stays valid because a map does not move its elements.
        if (*end == 0) current = &disks.emplace(number, Defaults(number)).first->second;
      }
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    Apply(current, Trim(line.substr(0, eq)), line, eq);
  }
  std::vector<DiskImage> out;
  for (auto& entry : disks) {
    struct stat st;
    // A disk whose image is missing stays in the list with size 0.
    entry.second.size = stat(entry.second.path.c_str(), &st) == 0 ? st.st_size : 0;
    // Settled only now because sectorSize= may follow anywhere in the section. The marker cannot
    // be 0, which already stands for a refused query.
    if (entry.second.physicalSectorSize == 0xFFFFFFFF)
      entry.second.physicalSectorSize = entry.second.sectorSize;
    out.push_back(entry.second);
  }
  return out;
}

bool FindDiskImage(uint32_t number, DiskImage* disk) {
  for (const DiskImage& d : DiskImages()) {
    if (d.number == number) {
      *disk = d;
      return true;
    }
  }
  return false;
}

// A read that crosses the end fails as a whole, though the bytes before the end are already in
// data.
uint32_t ReadDiskBytes(const DiskImage& disk, uint64_t offset, void* data, size_t size) {
  int fd = open(disk.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  ssize_t got = pread(fd, data, size, static_cast<off_t>(offset));
  // errno is taken before close, which may change it.
  uint32_t error = got < 0 ? Win32ErrorFromErrno(errno)
                           : (static_cast<size_t>(got) != size ? ERROR_HANDLE_EOF : ERROR_SUCCESS);
  close(fd);
  return error;
}

// A missing image is an error, not created. The caller keeps the range inside the image, since
// pwrite past the end lengthens the file.
uint32_t WriteDiskBytes(const DiskImage& disk, uint64_t offset, const void* data, size_t size) {
  int fd = open(disk.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  ssize_t put = pwrite(fd, data, size, static_cast<off_t>(offset));
  uint32_t error = put < 0 ? Win32ErrorFromErrno(errno)
                           : (static_cast<size_t>(put) != size ? ERROR_DISK_FULL : ERROR_SUCCESS);
  // Success is reported only once fsync has passed; after an error some or all of the bytes may
  // still be in the image.
  if (error == ERROR_SUCCESS && fsync(fd) != 0) error = Win32ErrorFromErrno(errno);
  close(fd);
  return error;
}

}  // namespace platform
