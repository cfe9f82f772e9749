/*
 * Turns Windows paths into host paths and back, and resolves native and DOS device names. On the
 * way in, LocatePath picks a volume root from the path's form, splits the rest into components,
 * follows folder mount points and last checks for a medium that is out; Resolve then matches the
 * components against the names on disk. The way back finds the longest volume or snapshot
 * directory that holds the host path and puts its Windows root before the tail. The DOS device
 * table is the state kept here between calls, under its own mutex.
 */
#include "platform/win_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/device_tree.h"
#include "platform/disk_controls.h"
#include "platform/disk_images.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/mount_database.h"
#include "platform/mount_links.h"
#include "platform/snapshots.h"
#include "platform/types.h"
#include "platform/vds_volume_mounts.h"
#include "platform/volume_controls.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

// DOS device name (upper case) -> its stacked targets, the newest last.
std::mutex g_dosMutex;
std::map<std::string, std::vector<std::string>> g_dosDevices;

std::string UpperText(const std::string& text) {
  std::string out = text;
  // The cast matters: toupper is undefined for a negative char, which a UTF-8 byte can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The device opened through a DOS name follows its newest definition.
void PublishDosDevice(const std::string& name, const std::vector<std::string>& targets) {
  // DefineDosDevice calls this with g_dosMutex held, so the registered device and the table change
  // together. An empty list, a target that is no disk or partition, or a disk without an image
  // takes the name's device away, so the name does not go on opening an older target.
  uint32_t disk = 0, partition = 0;
  DiskImage image;
  if (!targets.empty() && ParseDiskTarget(targets.back(), &disk, &partition) &&
      FindDiskImage(disk, &image))
    RegisterDevice(name, DiskDeviceHandler(disk, partition), DiskDeviceReader(disk, partition),
                   DiskDeviceWriter(disk, partition));
  else
    UnregisterDevice(name);
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  // at must not exceed text.size(): the subtraction is unsigned and would wrap round.
  size_t n = std::char_traits<char>::length(prefix);
  return text.size() - at >= n && strncasecmp(text.c_str() + at, prefix, n) == 0;
}

std::string CurrentDirectory() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return "/";
  return buffer;
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// Joins the components under base (a host directory, empty: relative),
// finding each one as written or, when missing, by a case-insensitive match.
std::string Resolve(const std::string& base, const std::vector<std::string>& components) {
  // With base /srv/c, components Users, Bob, a.txt and only a folder users on disk, Users becomes
  // users, Bob matches nothing and ends the look-ups, and the result is /srv/c/users/Bob/a.txt. A
  // file yet to be made thus lands under the folders that exist.
  std::string path = base;
  bool lookup = true;
  for (const std::string& component : components) {
    std::string name = component;
    const std::string prefix = path.empty() ? "" : (path.back() == '/' ? path : path + "/");
    if (lookup && !Exists(prefix + name)) {
      std::string found;
      if (FindEntryWithoutCase(path, name, &found))
        name = found;
      else
        lookup = false;  // nothing below a missing directory can exist
    }
    path = prefix + name;
  }
  if (path.empty()) path = base.empty() ? "." : base;
  return path;
}

// Splits the part after the root into components; "." goes, ".." takes the
// previous component away (never above the root).
std::vector<std::string> Components(const std::string& rest) {
  // For \Mnt\.\a\..\b the parts are an empty one, Mnt, ., a, .. and b; a is pushed and popped
  // again, which leaves Mnt and b. The .. is settled on the text alone, so links on the host play
  // no part in it.
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('\\', at);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(at, end - at);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    at = end + 1;
  }
  return out;
}

// The root of a drive letter: a listed volume (machine.ini's letters or
// the mount database's), or the host root Z:.
uint32_t LetterRoot(char letter, PathPlace* place) {
  const char upper = Upper(letter);
  std::string dir;
  if (upper != 'Z' && DriveDirectory(upper, &dir) && !LetterWithdrawn(upper)) {
    // machine.ini's letters need no look-up of the table until a folder
    // mount point or a medium asks for the volume.
    place->hostRoot = dir;
    // An empty GUID with the letter set tells FollowMounts and LocatePath to look the GUID up from
    // the letter when they need it.
    place->volumeGuid.clear();
    place->letter = upper;
    return ERROR_SUCCESS;
  }
  MachineVolume volume;
  if (FindListedVolumeByLetter(upper, &volume)) {
    place->hostRoot = volume.dir;
    place->volumeGuid = volume.guid;
    place->letter = upper;
    return ERROR_SUCCESS;
  }
  // A volume listed under Z was already returned above, so the host root gets the letter only when
  // no listed volume has it.
  if (upper != 'Z') return ERROR_PATH_NOT_FOUND;
  // The host root's volume, offered or not, is looked up only when asked
  // for: most paths on Z: need none.
  place->hostRoot = "/";
  place->volumeGuid.clear();
  place->letter = 'Z';
  return ERROR_SUCCESS;
}

uint32_t VolumeRoot(const MachineVolume& volume, PathPlace* place) {
  place->hostRoot = volume.dir;
  place->volumeGuid = volume.guid;
  // The volume is reached by name or through a mount folder here; a letter left from the holding
  // volume would describe the wrong one.
  place->letter = 0;
  return ERROR_SUCCESS;
}

// The device number that starts at digits and ends the device's name (at
// the end or a "\"); false for none.
bool ParseDeviceNumber(const std::string& path, size_t digits, size_t* end, uint32_t* number) {
  *end = digits;
  *number = 0;
  // The bound keeps the number from overflowing: 1234567 is read up to 123456, the next character
  // is then neither the end nor a separator, and the result is false.
  while (*end < path.size() && std::isdigit(static_cast<unsigned char>(path[*end])) &&
         *number < 100000)
    *number = *number * 10 + static_cast<uint32_t>(path[(*end)++] - '0');
  return *end != digits && (*end == path.size() || path[*end] == '\\');
}

// A snapshot's device: its files are the snapshot's, its volume the one
// it copies (whose facts a caller reads).
uint32_t ParseShadowCopy(const std::string& path, size_t digits, PathPlace* place, size_t* rest) {
  size_t end = 0;
  uint32_t number = 0;
  Snapshot snapshot;
  if (!ParseDeviceNumber(path, digits, &end, &number) || !FindSnapshotByNumber(number, &snapshot))
    return ERROR_PATH_NOT_FOUND;
  place->hostRoot = snapshot.hostDir;
  place->volumeGuid = snapshot.volumeGuid;
  place->letter = 0;
  *rest = end;
  return ERROR_SUCCESS;
}

// The volume forms after "\\?\": the volume and where the rest begins.
uint32_t ParseLongForm(const std::string& path, size_t at, PathPlace* place, size_t* rest) {
  if (StartsWithNoCase(path, at, "UNC\\")) return ERROR_BAD_NETPATH;
  if (path.size() - at >= 2 && IsLetter(path[at]) && path[at + 1] == ':') {
    *rest = at + 2;
    return LetterRoot(path[at], place);
  }
  if (StartsWithNoCase(path, at, "Volume{")) {
    size_t close = path.find('}', at);
    if (close == std::string::npos) return ERROR_INVALID_NAME;
    MachineVolume volume;
    // Volume is six characters, so the text taken runs from the opening brace through the closing
    // one, both included.
    if (!FindVolumeByGuid(path.substr(at + 6, close - at - 5), &volume))
      return ERROR_PATH_NOT_FOUND;
    *rest = close + 1;
    // Windows reaches a volume by this name whether it has a letter or not.
    ReachVdsVolume(volume);
    return VolumeRoot(volume, place);
  }
  // Tried before the plain volume form, whose prefix also begins this one; there ShadowCopy1 would
  // be read as a device number and refused.
  const char* shadow = "GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
  if (StartsWithNoCase(path, at, shadow))
    return ParseShadowCopy(path, at + std::strlen(shadow), place, rest);
  const char* device = "GLOBALROOT\\Device\\HarddiskVolume";
  if (StartsWithNoCase(path, at, device)) {
    size_t end = 0;
    uint32_t number = 0;
    MachineVolume volume;
    if (!ParseDeviceNumber(path, at + std::char_traits<char>::length(device), &end, &number) ||
        !FindVolumeByNumber(number, &volume))
      return ERROR_PATH_NOT_FOUND;
    *rest = end;
    ReachVdsVolume(volume);
    return VolumeRoot(volume, place);
  }
  return ERROR_PATH_NOT_FOUND;
}

bool SameComponent(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Follows the folder mount points from the volume reached so far into the
// volumes mounted on them (a bounded number of levels: a mount database
// that loops ends there).
uint32_t FollowMounts(PathPlace* place) {
  const std::vector<MountEntry> mounts = MountEntries();
  bool folders = false;
  for (const MountEntry& m : mounts) folders = folders || !m.letter;
  for (int depth = 0; folders && depth < 32; ++depth) {
    // Mount entries name the holding volume by GUID, so one is needed from here on. A letter
    // without a GUID has no mounts to follow, and the place stands as it is.
    if (place->volumeGuid.empty() && place->letter &&
        !VolumeGuid(place->letter, &place->volumeGuid))
      return ERROR_SUCCESS;
    const MountEntry* best = nullptr;
    size_t bestLength = 0;
    for (const MountEntry& m : mounts) {
      if (m.letter || strcasecmp(m.host.c_str(), place->volumeGuid.c_str()) != 0) continue;
      const std::vector<std::string> folder = Components(m.folder);
      if (folder.empty() || folder.size() > place->components.size() || folder.size() <= bestLength)
        continue;
      bool prefix = true;
      for (size_t i = 0; i < folder.size(); ++i)
        prefix = prefix && SameComponent(folder[i], place->components[i]);
      if (prefix) {
        best = &m;
        bestLength = folder.size();
      }
    }
    if (!best) break;
    MachineVolume volume;
    if (!FindVolumeByGuid(best->volume, &volume)) break;
    // Must come before VolumeRoot, which overwrites the holding volume's GUID; likewise the mount
    // path needs the components before they are erased.
    place->viaHost = place->volumeGuid;
    place->viaFolder = best->folder;
    for (size_t i = 0; i < bestLength; ++i) place->mountPath += place->components[i] + "\\";
    place->components.erase(place->components.begin(),
                            place->components.begin() + static_cast<long>(bestLength));
    VolumeRoot(volume, place);
  }
  return ERROR_SUCCESS;
}

// The mount path by which a volume is reached: its letter's root, else
// the first folder where it is mounted, else its volume name.
bool MountRootText(const std::string& guid, int depth, std::string* text) {
  MachineVolume volume;
  // False means an unknown GUID or too long a chain of holders; the calling level then tries its
  // next mount entry.
  if (depth > 32 || !FindVolumeByGuid(guid, &volume)) return false;
  if (volume.letter) {
    *text = std::string(1, volume.letter) + ":\\";
    return true;
  }
  for (const MountEntry& m : MountEntries()) {
    if (m.letter || strcasecmp(m.volume.c_str(), guid.c_str()) != 0) continue;
    std::string host;
    if (MountRootText(m.host, depth + 1, &host)) {
      *text = host + m.folder;
      return true;
    }
  }
  *text = VolumeName(volume);
  return true;
}

}  // namespace

uint32_t LocatePath(const std::string& windowsPath, PathPlace* place) {
  *place = PathPlace();
  if (windowsPath.empty()) return ERROR_INVALID_NAME;
  std::string path = windowsPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  // A std::string can carry a null character, but a host call takes the text only up to it and
  // would reach another file.
  if (path.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  size_t rest = 0;
  uint32_t error = ERROR_SUCCESS;
  // The two device prefixes are tested before the bare double separator, since they begin with it
  // and would otherwise count as UNC paths.
  if (path.compare(0, 4, "\\\\?\\") == 0) {
    error = ParseLongForm(path, 4, place, &rest);
  } else if (path.compare(0, 4, "\\\\.\\") == 0) {
    return ERROR_PATH_NOT_FOUND;  // devices are not files
  } else if (path.compare(0, 2, "\\\\") == 0) {
    return ERROR_BAD_NETPATH;
  } else if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    error = LetterRoot(path[0], place);
    rest = 2;
  } else if (path[0] == '\\') {
    // Only the drive of the current directory is wanted: from C:\Work, \a.txt becomes C:\a.txt.
    const std::string current = ToWindowsPath(CurrentDirectory());
    error = LetterRoot(current[0], place);
    path = current.substr(0, 2) + path;
    rest = 2;
  } else {
    // ToWindowsPath gives an absolute form, so this calls itself only once. A separator doubled
    // after a drive root goes away in Components, which drops empty parts.
    return LocatePath(ToWindowsPath(CurrentDirectory()) + "\\" + path, place);
  }
  if (error != ERROR_SUCCESS) return error;
  place->mountPath = path.substr(0, rest) + "\\";
  place->components = Components(path.substr(rest));
  // The mounts come before the medium check, because the medium that counts is that of the volume
  // finally reached.
  if ((error = FollowMounts(place)) != ERROR_SUCCESS) return error;
  // Looking the volume up costs a read of the table: only while a medium
  // is out.
  if (!AnyVolumeMediumOut()) return ERROR_SUCCESS;
  std::string guid = place->volumeGuid;
  if (guid.empty() && place->letter) VolumeGuid(place->letter, &guid);
  if (!guid.empty() && VolumeMediumOut(guid)) return ERROR_NOT_READY;
  return ERROR_SUCCESS;
}

bool NativeDeviceOfPath(const std::string& path, std::string* target) {
  const bool dot = path.compare(0, 4, "\\\\.\\") == 0;
  if (!dot && path.compare(0, 4, "\\\\?\\") != 0) return false;
  const std::string name = path.substr(4);
  if (name.size() == 2 && IsLetter(name[0]) && name[1] == ':') {
    MachineVolume volume;
    if (!FindVolumeByLetter(name[0], &volume)) {
      uint32_t number = 0;
      if (!VolumeNumber(name[0], &number)) return false;
      *target = "\\Device\\HarddiskVolume" + std::to_string(number);
      return true;
    }
    *target = "\\Device\\HarddiskVolume" + std::to_string(volume.number);
    return true;
  }
  if (StartsWithNoCase(name, 0, "Volume{") && name.back() == '}') {
    MachineVolume volume;
    if (!FindVolumeByGuid(name.substr(6), &volume)) return false;
    *target = "\\Device\\HarddiskVolume" + std::to_string(volume.number);
    return true;
  }
  if (StartsWithNoCase(name, 0, "PhysicalDrive")) {
    char* end = nullptr;
    const char* digits = name.c_str() + 13;
    // strtoul itself would take leading spaces and a sign, so the first character must be a digit;
    // the end check refuses trailing text such as 0a.
    if (*digits < '0' || *digits > '9') return false;
    unsigned long disk = std::strtoul(digits, &end, 10);
    if (*end != 0) return false;
    *target = "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition0";
    return true;
  }
  uint32_t interfaceDisk = 0;
  if (!dot && DiskOfInterfacePath(path, &interfaceDisk)) {
    *target = "\\Device\\Harddisk" + std::to_string(interfaceDisk) + "\\Partition0";
    return true;
  }
  if (StartsWithNoCase(name, 0, "GLOBALROOT\\Device\\")) {
    *target = name.substr(10);
    uint32_t disk = 0, partition = 0;
    if (ParseDiskTarget(*target, &disk, &partition)) return true;
    // The volume prefix also begins the shadow copy one, so the longer is tried first to find
    // where the digits start. Digits alone may follow: HarddiskVolume3 passes, HarddiskVolume and
    // HarddiskVolume3\x do not. *target is already set when the result is false.
    const char volume[] = "\\Device\\HarddiskVolume";
    const char shadow[] = "\\Device\\HarddiskVolumeShadowCopy";
    const size_t digits =
        StartsWithNoCase(*target, 0, shadow) ? sizeof shadow - 1 : sizeof volume - 1;
    if (!StartsWithNoCase(*target, 0, volume) || target->size() == digits) return false;
    return target->find_first_not_of("0123456789", digits) == std::string::npos;
  }
  return false;
}

uint32_t OpenNativeDevice(const std::string& target, HANDLE* handle, bool write) {
  *handle = nullptr;
  uint32_t disk = 0, partition = 0;
  if (ParseDiskTarget(target, &disk, &partition)) {
    DiskImage image;
    uint64_t offset = 0, length = 0;
    uint32_t error = PartitionRange(disk, partition, &image, &offset, &length);
    if (error != ERROR_SUCCESS) return error;
    // A disk whose image is gone is a device that is not there.
    if (access(image.path.c_str(), F_OK) != 0) return ERROR_FILE_NOT_FOUND;
    *handle = AddDeviceHandle(DiskDeviceHandler(disk, partition), DiskDeviceReader(disk, partition),
                              write ? DiskDeviceWriter(disk, partition) : nullptr);
    return ERROR_SUCCESS;
  }
  const char volume[] = "\\Device\\HarddiskVolume";
  const char shadow[] = "\\Device\\HarddiskVolumeShadowCopy";
  // Tested before the volume form, which is its prefix: there strtoul would start at ShadowCopy3
  // and give 0. sizeof counts the array's terminator, hence the minus one.
  if (StartsWithNoCase(target, 0, shadow))
    return OpenSnapshotDevice(
        static_cast<uint32_t>(std::strtoul(target.c_str() + sizeof shadow - 1, nullptr, 10)),
        handle);
  if (!StartsWithNoCase(target, 0, volume)) return ERROR_FILE_NOT_FOUND;
  return OpenVolumeDevice(
      static_cast<uint32_t>(std::strtoul(target.c_str() + sizeof volume - 1, nullptr, 10)), handle);
}

bool DefineDosDevice(uint32_t flags, const std::string& name, const char* target) {
  const uint32_t kRemove = 2;  // DDD_REMOVE_DEFINITION; targets are native paths
  if (name.empty() || name.find('\\') != std::string::npos || (!(flags & kRemove) && !target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_dosMutex);
  const std::string key = UpperText(name);
  // operator[] makes an empty list for a new name, which is why the ways out below erase the entry
  // again when it is empty.
  std::vector<std::string>& targets = g_dosDevices[key];
  if (flags & kRemove) {
    if (targets.empty()) {
      g_dosDevices.erase(key);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    // Only the newest definition goes: after A and then B were defined, one removal brings A back,
    // and PublishDosDevice registers the name for it again.
    targets.pop_back();
  } else {
    targets.push_back(target);
  }
  PublishDosDevice(name, targets);
  // Comes last, because targets refers into the map and is gone once the entry is erased.
  if (targets.empty()) g_dosDevices.erase(key);
  return true;
}

bool QueryDosDevice(const std::string& name, std::string* target) {
  std::lock_guard<std::mutex> lock(g_dosMutex);
  auto found = g_dosDevices.find(UpperText(name));
  if (found == g_dosDevices.end() || found->second.empty()) return false;
  *target = found->second.back();
  return true;
}

namespace {

// Takes over d and closes it; a null d, from a directory that could not be opened, counts as no
// match. The name is copied before closedir, which ends the entry's life. If two entries differ
// only in case, the first in directory order is taken.
bool ScanWithoutCase(DIR* d, const std::string& name, std::string* found) {
  if (!d) return false;
  bool hit = false;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      *found = entry->d_name;
      hit = true;
      break;
    }
  }
  closedir(d);
  return hit;
}

}  // namespace

bool FindEntryWithoutCase(const std::string& dir, const std::string& name, std::string* found) {
  return ScanWithoutCase(opendir(dir.empty() ? "." : dir.c_str()), name, found);
}

bool FindEntryWithoutCaseAt(int dirFd, const std::string& name, std::string* found) {
  // Opening . anew gives a readable descriptor even where the caller's is O_PATH, and leaves the
  // caller's own open.
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  // fdopendir owns fd only when it succeeds; closedir then closes it.
  if (!d) close(fd);
  return ScanWithoutCase(d, name, found);
}

std::string HostPathOfPlace(const PathPlace& place) {
  return Resolve(place.hostRoot, place.components);
}

uint32_t ToHostPath(const std::string& windowsPath, std::string* hostPath) {
  PathPlace place;
  uint32_t error = LocatePath(windowsPath, &place);
  if (error == ERROR_SUCCESS) *hostPath = HostPathOfPlace(place);
  return error;
}

std::string ToWindowsPath(const std::string& hostPath) {
  std::string path = hostPath;
  if (path.empty() || path[0] != '/') path = CurrentDirectory() + "/" + path;

  std::string root = "Z:\\";
  size_t used = 0;  // host characters that the volume's directory covers
  auto consider = [&](const std::string& directory, const std::string& text) {
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") return;
    // The character after the directory must be a separator or the end, so /srv/c does not claim
    // /srv/cd.
    bool inside = path.compare(0, dir.size(), dir) == 0 &&
                  (path.size() == dir.size() || path[dir.size()] == '/');
    // Strictly longer, so of two texts for one directory the first offered stays: a drive letter
    // before a mount folder.
    if (inside && dir.size() > used) {
      root = text;
      used = dir.size();
    }
  };
  for (const auto& drive : Drives())
    if (!LetterWithdrawn(drive.first)) consider(drive.second, std::string(1, drive.first) + ":\\");
  // Volumes without one of machine.ini's letters matter only once the mount
  // database gives them a place.
  if (!MountEntries().empty()) {
    for (const MachineVolume& volume : MachineVolumes()) {
      std::string text;
      if (MountRootText(volume.guid, 0, &text)) consider(volume.dir, text);
    }
  }
  Snapshot snapshot;
  if (KnownSnapshotOfHostPath(path, &snapshot) && snapshot.hostDir.size() > used) {
    root = kShadowCopyDevicePrefix + std::to_string(snapshot.number) + "\\";
    used = snapshot.hostDir.size();
  }
  std::vector<std::string> parts;
  {
    std::string tail = path.substr(used);
    for (char& c : tail)
      if (c == '/') c = '\\';
    parts = Components(tail);
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

// *guid stays untouched on false; LocatePath relies on this when it ignores the result and tests
// the text for empty.
bool VolumeGuid(char letter, std::string* guid) {
  MachineVolume volume;
  if (!FindVolumeByLetter(letter, &volume)) return false;
  *guid = volume.guid;
  return true;
}

bool VolumeGuidPath(char letter, std::string* path) {
  MachineVolume volume;
  if (!FindVolumeByLetter(letter, &volume)) return false;
  *path = VolumeName(volume);
  return true;
}

bool VolumeNumber(char letter, uint32_t* number) {
  MachineVolume volume;
  if (!FindVolumeByLetter(letter, &volume)) return false;
  *number = volume.number;
  return true;
}

bool VolumeMountPaths(const MachineVolume& volume, std::vector<std::string>* paths) {
  paths->clear();
  if (volume.letter) paths->push_back(std::string(1, volume.letter) + ":\\");
  for (const MountEntry& m : MountEntries()) {
    if (m.letter || strcasecmp(m.volume.c_str(), volume.guid.c_str()) != 0) continue;
    std::string root;
    // A mount whose holding volume is not found is left out; a holder without letter or mount
    // still counts, through its volume name.
    if (MountRootText(m.host, 0, &root)) paths->push_back(root + m.folder);
  }
  return !paths->empty();
}

}  // namespace platform

namespace platform {

bool NamesMountFolder(const std::string& windowsPath, std::string* volumeGuid) {
  bool folders = false;
  for (const MountEntry& m : MountEntries()) folders = folders || !m.letter;
  if (!folders) return false;
  PathPlace place;
  if (LocatePath(windowsPath, &place) != ERROR_SUCCESS) return false;
  if (!place.components.empty() || place.viaHost.empty()) return false;
  *volumeGuid = place.volumeGuid;
  return true;
}

}  // namespace platform
