/*
 * Answers queries for a volume's label, serial number, file system and flags, and for its free and
 * total clusters. Both queries find the volume through RootOf and then combine their sources in a
 * fixed order: the geometry of an NTFS image comes first, then the format the disk service
 * recorded, then defaults. The information query also reads the volume's section of machine.ini,
 * whose values a recorded format replaces. Output pointers may be null, and a successful query
 * sets the last error to ERROR_SUCCESS.
 */
#include "platform/volume_information.h"

#include <strings.h>
#include <sys/statvfs.h>
#include <utf8.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "platform/disk_space.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/utf16_text.h"
#include "platform/vds_volume_formats.h"
#include "platform/volume_files.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

constexpr uint32_t kBytesPerSector = 512;
// With the sector size above, this makes the default cluster 4096 bytes.
constexpr uint32_t kSectorsPerCluster = 8;
constexpr uint32_t kNtfsFlags =
    0x0000001F | 0x00040000;                  // case, Unicode, ACLs, compression, streams
constexpr uint32_t kOtherFlags = 0x00000006;  // case preserved, Unicode

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The volume of a root ending in "\"; the thread's last error on failure.
bool RootOf(const char16_t* rootPath, MachineVolume* volume, std::string* root) {
  std::string name;
  if (!Utf16ToUtf8Text(rootPath, root)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (root->empty() || root->back() != '\\') {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Going through the volume name keeps the rules of that function: a network drive fails here
  // with ERROR_INVALID_PARAMETER.
  uint32_t error = VolumeNameForMountPoint(*root, &name);
  if (error == ERROR_SUCCESS) {
    // The GUID is cut out with its braces, 36 characters and the two braces making 38, the form
    // FindVolumeByGuid is given elsewhere too.
    const size_t open = name.find('{');
    if (open == std::string::npos || !FindVolumeByGuid(name.substr(open, 38), volume))
      error = ERROR_PATH_NOT_FOUND;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

// UTF-8 into a UTF-16 buffer of size units with its terminator.
bool CopyText(const std::string& text, char16_t* out, uint32_t size) {
  // A null buffer means that the text is not wanted and counts as success, while a short one fails
  // with nothing written. Even an empty text needs one unit for its terminator.
  if (!out) return true;
  std::u16string wide;
  utf8::unchecked::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
  if (wide.size() + 1 > size) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  wide.copy(out, wide.size());
  out[wide.size()] = u'\0';
  return true;
}

// Base 0 lets the text choose its notation: "0x1F" is 31 and "010" is 8. Empty text, or text with
// anything after the number such as "12ab", gives the fallback.
uint32_t Number(const std::string& text, uint32_t fallback) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  return !text.empty() && *end == 0 ? static_cast<uint32_t>(value) : fallback;
}

// Saturates instead of wrapping: 16 TiB in clusters of 4096 bytes is 2^32 clusters, one more than
// fits, and gives 0xFFFFFFFF.
uint32_t Clusters(uint64_t bytes, uint64_t clusterSize) {
  const uint64_t clusters = bytes / clusterSize;
  return clusters > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(clusters);
}

}  // namespace

// Key names are put in lower case, so callers must look them up that way. A repeated key keeps its
// last value, and sections that repeat the same volume add to one map.
std::map<std::string, std::string> VolumeSectionKeys(const MachineVolume& volume) {
  std::map<std::string, std::string> keys;
  std::istringstream in(MachineIniText());
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const std::string section = Trim(line.substr(1, line.find(']') - 1));
      // The prefix has 7 characters, and a section with nothing after it matches no volume. Case
      // and spaces around the key do not matter: "[Volume: Data ]" matches the key "data".
      inside = section.size() > 7 && strncasecmp(section.c_str(), "volume:", 7) == 0 &&
               strcasecmp(Trim(section.substr(7)).c_str(), volume.key.c_str()) == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keys[name] = Trim(line.substr(eq + 1));
  }
  return keys;
}

BOOL GetVolumeInformationW(const char16_t* rootPath, char16_t* label, uint32_t labelSize,
                           uint32_t* serial, uint32_t* maxComponentLength, uint32_t* flags,
                           char16_t* fsName, uint32_t fsNameSize) {
  MachineVolume volume;
  std::string root;
  if (!RootOf(rootPath, &volume, &root)) return FALSE;
  std::map<std::string, std::string> keys = VolumeSectionKeys(volume);
  NtfsGeometry geometry = {};
  const bool image = !volume.ntfsImage.empty();
  if (image && !ReadNtfsGeometry(volume.ntfsImage, &geometry)) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  // A volume the disk service formatted answers with what it was given.
  VolumeFormat format;
  const bool formatted = !image && FindVolumeFormat(volume.key, &format);
  if (formatted) {
    keys["fs"] = format.fileSystem;
    keys["label"] = format.label;
    keys["serial"] = std::to_string(format.serial);
  }
  // An image is NTFS whatever the section says; an absent or empty key gives NTFS as well.
  const std::string fs = image                                     ? "NTFS"
                         : keys.count("fs") && !keys["fs"].empty() ? keys["fs"]
                                                                   : "NTFS";
  // An absent label key reads as an empty label. The label is copied first, so it may already be
  // in the caller's buffer when the file system name does not fit.
  if (!CopyText(keys["label"], label, labelSize) || !CopyText(fs, fsName, fsNameSize)) return FALSE;
  // Without a usable serial key, the eight hex digits after the GUID's opening brace serve:
  // "{1234ABCD-..." gives 0x1234ABCD, the same on every call.
  if (serial)
    *serial = image ? geometry.serial
                    : Number(keys["serial"], Number("0x" + volume.guid.substr(1, 8), 0));
  if (maxComponentLength) *maxComponentLength = 255;
  if (flags) {
    *flags = strcasecmp(fs.c_str(), "NTFS") == 0 ? kNtfsFlags : kOtherFlags;
    if (Number(keys["readonly"], 0) != 0) *flags |= FILE_READ_ONLY_VOLUME;
    if (formatted && format.compressed) *flags |= FILE_VOLUME_IS_COMPRESSED;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(const char16_t* rootPath, uint32_t* sectorsPerCluster,
                       uint32_t* bytesPerSector, uint32_t* freeClusters, uint32_t* totalClusters) {
  MachineVolume volume;
  std::string root;
  if (!RootOf(rootPath, &volume, &root)) return FALSE;
  NtfsGeometry geometry = {0, kBytesPerSector, kSectorsPerCluster};
  if (!volume.ntfsImage.empty() && !ReadNtfsGeometry(volume.ntfsImage, &geometry)) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  VolumeFormat format;
  // A recorded cluster size below one sector would divide to 0 sectors and make the cluster size
  // below a zero divisor, so the default stays then. A size of 65536 gives 128 sectors.
  if (volume.ntfsImage.empty() && FindVolumeFormat(volume.key, &format) &&
      format.clusterSize >= kBytesPerSector)
    geometry.sectorsPerCluster = format.clusterSize / kBytesPerSector;
  uint64_t free = 0;
  uint32_t error = FreeBytesAvailable(root, &free);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  struct statvfs facts;
  // Blocks are counted in units of f_frsize. If the call fails, the total of 0 is raised to the
  // free space below, and the query still answers.
  uint64_t total = statvfs(volume.dir.c_str(), &facts) == 0
                       ? static_cast<uint64_t>(facts.f_blocks) * facts.f_frsize
                       : 0;
  if (total < free) total = free;  // a test's free space may exceed the host's disk
  const uint64_t clusterSize = uint64_t(geometry.bytesPerSector) * geometry.sectorsPerCluster;
  if (sectorsPerCluster) *sectorsPerCluster = geometry.sectorsPerCluster;
  if (bytesPerSector) *bytesPerSector = geometry.bytesPerSector;
  if (freeClusters) *freeClusters = Clusters(free, clusterSize);
  if (totalClusters) *totalClusters = Clusters(total, clusterSize);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform
