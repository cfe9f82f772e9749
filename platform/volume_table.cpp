/*
 * Builds the table of volumes from the text files of the machine root and answers look-ups from
 * it. Describe collects the drives, the ini sections and the disk service's files as Described
 * records; Guids pairs their keys with lasting GUIDs; Table joins both with the mount database.
 * CurrentSnapshot shares the finished table and builds it again when the generation of the volume
 * files has moved. Z: stands apart: a snapshot just finds a GUID it already has, and
 * FindVolumeByLetter is the one look-up that makes it.
 */
#include "platform/volume_table.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>

#include "platform/disk_images.h"
#include "platform/machine.h"
#include "platform/mount_database.h"
#include "platform/mount_links.h"
#include "platform/volume_files.h"

namespace platform {
namespace {

// Held through the whole read, extend and rewrite of "volumes" in Guids, so that two threads
// cannot overwrite each other's new entries.
std::mutex g_guidMutex;

// The cast comes first because toupper is undefined for a negative char.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Four random words with the version and variant bits forced in. A second word of 0x12345678
// becomes 0x12344678 and prints as "1234-4678". The text is 38 characters with its braces, so it
// fits the buffer together with its terminator.
std::string NewGuid() {
  std::random_device device;
  uint32_t w[4];
  for (uint32_t& word : w) word = device();
  w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
  w[2] = (w[2] & 0x3FFFFFFFu) | 0x80000000u;  // variant 1
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%04x%08x}", w[0], w[1] >> 16,
                w[1] & 0xFFFFu, w[2] >> 16, w[2] & 0xFFFFu, w[3]);
  return text;
}

// Volume keys, GUIDs and ini names are all compared through this, so "data" and "Data" are one
// volume.
bool SameKey(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A volume section of machine.ini, before it meets its GUID.
struct Described {
  std::string key;
  // Stays 0 for a volume that is not a drive of machine.ini. Apply also tests it to decide whether
  // "dir" may be set.
  char letter = 0;
  std::string dir;
  uint32_t driveType = 0;  // 0: from its disks
  std::vector<VolumeExtent> extents;
  std::string ntfsImage;
  std::string btrfsImage;
  uint64_t ntfsSizeMiB = 64;
  uint32_t vdsType = 0;
  bool serviceMade = false;
  std::vector<VolumePlexLayout> plexes;
  uint32_t stripeSize = 0;
  std::string pack;
  // Decides in Describe whether a line of vds.dynamic is kept and whether vds.withdrawn may remove
  // the volume.
  bool OnDisks() const { return !extents.empty() || !plexes.empty(); }
};

// Takes a name in any case or a number from 2 to 6, decimal or with "0x": "cdrom", "5" and "0x5"
// agree. "1", "7" and "3x" give 0, on which Table takes the type from the disks instead.
uint32_t DriveType(const std::string& text) {
  static const std::pair<const char*, uint32_t> kNames[] = {{"removable", DRIVE_REMOVABLE},
                                                            {"fixed", DRIVE_FIXED},
                                                            {"remote", DRIVE_REMOTE},
                                                            {"cdrom", DRIVE_CDROM},
                                                            {"ramdisk", DRIVE_RAMDISK}};
  for (const auto& name : kNames)
    if (strcasecmp(name.first, text.c_str()) == 0) return name.second;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  return !text.empty() && *end == 0 && value >= DRIVE_REMOVABLE && value <= DRIVE_RAMDISK
             ? static_cast<uint32_t>(value)
             : 0;
}

// "0:1,1:1"; pairs that do not parse are left out.
std::vector<VolumeExtent> Extents(const std::string& text) {
  std::vector<VolumeExtent> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = Trim(text.substr(at, end - at));
    char* rest = nullptr;
    unsigned long disk = std::strtoul(pair.c_str(), &rest, 10);
    // strtoul leaves its end pointer at the start when it read no digits, so ":1" fails here and
    // "0:" fails at the next test. That test also wants the text to end after the partition, which
    // drops "0:1x".
    if (rest != pair.c_str() && *rest == ':') {
      char* last = nullptr;
      unsigned long partition = std::strtoul(rest + 1, &last, 10);
      if (last != rest + 1 && *last == 0)
        out.push_back({static_cast<uint32_t>(disk), static_cast<uint32_t>(partition)});
    }
    at = end + 1;
  }
  return out;
}

// One key of a volume's section.
void Apply(Described* d, const std::string& name, const std::string& value,
           const std::string& root) {
  // A name that matches no branch is ignored, and so is an empty path, which leaves the default in
  // place. Relative paths are taken from the machine root.
  if (SameKey(name, "partitions"))
    d->extents = Extents(value);
  else if (SameKey(name, "type"))
    d->driveType = DriveType(value);
  else if (SameKey(name, "ntfs") && !value.empty())
    d->ntfsImage = value[0] == '/' ? value : root + "/" + value;
  else if (SameKey(name, "btrfs") && !value.empty())
    d->btrfsImage = value[0] == '/' ? value : root + "/" + value;
  else if (SameKey(name, "vdsType"))
    d->vdsType = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
  else if (SameKey(name, "plexes"))
    d->plexes = ParsePlexLayout(value);
  else if (SameKey(name, "stripeSize"))
    d->stripeSize = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
  else if (SameKey(name, "pack"))
    d->pack = value;
  else if (SameKey(name, "size") && std::strtoull(value.c_str(), nullptr, 10) > 0)
    d->ntfsSizeMiB = std::strtoull(value.c_str(), nullptr, 10);
  else if (SameKey(name, "dir") && !value.empty() && !d->letter)
    d->dir = value[0] == '/' ? value : root + "/" + value;
}

// The drives and the volume sections of machine.ini, drives first.
std::vector<Described> Describe() {
  std::vector<Described> volumes;
  for (const auto& drive : Drives()) {
    Described d;
    // The letter doubles as the key, which is how a section [volume:E] finds drive E below.
    d.key = std::string(1, drive.first);
    d.letter = drive.first;
    d.dir = drive.second;
    volumes.push_back(d);
  }
  const std::string root = MachineRoot();
  std::ifstream in(root + "/machine.ini");
  std::string line;
  Described* current = nullptr;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[volume:E]" the bracket is at 9, so 8 characters are taken: "volume:E". Without a
      // closing bracket the rest of the line is the name.
      const std::string section = Trim(line.substr(1, line.find(']') - 1));
      // Cleared before anything else so that keys of a foreign section are not applied to the
      // volume before it. It also drops the old pointer before the push_back below can move the
      // vector's elements.
      current = nullptr;
      if (section.size() <= 7 || strncasecmp(section.c_str(), "volume:", 7) != 0) continue;
      const std::string key = Trim(section.substr(7));
      for (Described& d : volumes)
        if (SameKey(d.key, key)) current = &d;
      // A one-letter section only adds to a drive that exists. If there is no such drive, current
      // stays null and the section's keys are skipped; a longer name makes a new volume.
      if (!current && key.size() > 1) {
        Described d;
        d.key = key;
        d.dir = root + "/" + key;
        volumes.push_back(d);
        current = &volumes.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    Apply(current, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), root);
  }
  // Dynamic volumes the disk service made: "<key> name=value ...".
  std::ifstream dynamic(root + "/vds.dynamic");
  // Words are split at blanks, so a value in this file cannot contain one.
  while (std::getline(dynamic, line)) {
    std::istringstream words(line);
    Described d;
    if (!(words >> d.key)) continue;
    d.dir = root + "/" + d.key;
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) Apply(&d, word.substr(0, eq), word.substr(eq + 1), root);
    }
    d.serviceMade = true;
    // A line that gave neither partitions nor plexes that parse describes nothing on a disk and is
    // dropped.
    if (d.OnDisks()) volumes.push_back(d);
  }
  // Volumes of machine.ini whose disk the disk service cleaned are gone.
  std::ifstream withdrawn(root + "/vds.withdrawn");
  // This runs after vds.dynamic and before vds.volumes, so a withdrawn key removes a dynamic
  // volume but not one listed in vds.volumes under the same key. Volumes that are only a host
  // directory stay, since OnDisks is false for them.
  while (std::getline(withdrawn, line)) {
    line = Trim(line);
    volumes.erase(
        std::remove_if(volumes.begin(), volumes.end(),
                       [&](const Described& d) { return d.OnDisks() && SameKey(d.key, line); }),
        volumes.end());
  }
  // Volumes the disk service made on partitions it created.
  std::ifstream made(root + "/vds.volumes");
  while (std::getline(made, line)) {
    // The key ends at the first blank and the rest is the partition list: "Data 0:1" is volume
    // Data on partition 1 of disk 0.
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos) continue;
    Described d;
    d.key = line.substr(0, space);
    d.dir = root + "/" + d.key;
    d.extents = Extents(line.substr(space + 1));
    d.serviceMade = true;
    if (!d.extents.empty()) volumes.push_back(d);
  }
  return volumes;
}

// key -> GUID in the order the volumes were made; volumes without one get
// it now, and the file is rewritten only when it grew.
std::vector<std::pair<std::string, std::string>> Guids(const std::vector<Described>& described) {
  // The position in the returned list becomes the volume's number in Table. Entries are therefore
  // only appended, and one whose volume is no longer described is kept; removing it would renumber
  // those after it.
  std::lock_guard<std::mutex> lock(g_guidMutex);
  const std::string root = MachineRoot();
  const std::string file = root + "/volumes";
  // Under a provisional root neither the directory, the lock file nor the list is written, so
  // GUIDs made here last only as long as the returned list.
  const bool persist = !MachineRootIsProvisional();
  std::error_code ignored;
  if (persist) std::filesystem::create_directories(root, ignored);
  // Another process of this machine may be adding a volume too.
  int lockFd = persist ? open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) : -1;
  // The lock is taken before the list is read, so entries another process has just added are seen
  // and not given a second GUID. If the lock file cannot be opened, the work goes on without it.
  if (lockFd >= 0) flock(lockFd, LOCK_EX);
  std::vector<std::pair<std::string, std::string>> guids;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const size_t space = line.find(' ');
      if (space == 0 || space == std::string::npos || space + 1 >= line.size()) continue;
      std::string key = line.substr(0, space);
      if (key.size() == 1) key[0] = Upper(key[0]);
      guids.emplace_back(key, line.substr(space + 1));
    }
  }
  bool grown = false;
  for (const Described& d : described) {
    bool known = false;
    // Compared with the entries added in this loop too, so two records with one key share one
    // GUID.
    for (const auto& guid : guids) known = known || SameKey(guid.first, d.key);
    if (!known) {
      guids.emplace_back(d.key, NewGuid());
      grown = true;
    }
  }
  if (grown && persist) {
    // Written aside and renamed, so that a reader never sees half a list.
    const std::string temp = file + ".new";
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& guid : guids) out << guid.first << ' ' << guid.second << '\n';
    // Closed before the stream is tested, so that a failed final flush counts as well and the old
    // list is then left in place.
    out.close();
    if (out && std::rename(temp.c_str(), file.c_str()) == 0) VolumeFilesWritten();
  }
  // Closing the descriptor releases the lock, after the new list has been renamed into place.
  if (lockFd >= 0) close(lockFd);
  return guids;
}

// One removable disk makes the whole volume removable. Disks that are not found do not count, so a
// volume on no known disk is fixed.
uint32_t DriveTypeOfDisks(const std::vector<VolumeExtent>& extents) {
  for (const VolumeExtent& extent : extents) {
    DiskImage disk;
    if (FindDiskImage(extent.disk, &disk) && disk.removable) return DRIVE_REMOVABLE;
  }
  return DRIVE_FIXED;
}

}  // namespace

namespace {

// The host root: Z: while no listed volume holds that letter, a fixed
// volume whether or not machine.ini offers it. Its GUID is kept in
// "volumes" like the others' (so that offering Z: later keeps it), made at
// the first look-up by letter only: a look-up by GUID or number cannot
// name a volume that has none yet.
enum class HostRoot { Skip, Find, Make };

// The listed volumes; with *hostRoot, also the host root's volume when it
// has one (its key "Z" is then true).
std::vector<MachineVolume> Table(HostRoot want, MachineVolume* hostRoot) {
  std::vector<Described> described = Describe();
  bool zListed = false;
  for (const Described& d : described) zListed = zListed || d.letter == 'Z';
  // The added Z goes only to Guids, to get an entry there. The loop below runs over the plain
  // list, so the host root does not turn up among the listed volumes.
  std::vector<Described> withRoot = described;
  if (want == HostRoot::Make && !zListed) {
    Described z;
    z.key = "Z";
    withRoot.push_back(z);
  }
  const std::vector<std::pair<std::string, std::string>> guids = Guids(withRoot);
  const std::vector<MountEntry> mounts = MountEntries();
  std::vector<MachineVolume> volumes;
  bool zTaken = zListed;
  // Going through the GUID list gives the volumes in the order they were made. An entry without a
  // description yields no volume but still uses up its number: with C, D and E listed and D gone,
  // E remains number 3.
  for (size_t n = 0; n < guids.size(); ++n) {
    for (const Described& d : described) {
      if (!SameKey(d.key, guids[n].first)) continue;
      MachineVolume v;
      v.key = d.key;
      v.guid = guids[n].second;
      // Has to come before the search of the mounts, which compares their volume with the GUID as
      // changed here.
      ChangedGuidLink(v.key, &v.guid);  // "" while the mount manager took it away
      v.number = static_cast<uint32_t>(n + 1);
      // The ini letter wins unless it was withdrawn; only then, or when there was none, does the
      // first matching mount entry give one.
      v.letter = d.letter && !LetterWithdrawn(d.letter) ? d.letter : 0;
      for (const MountEntry& m : mounts)
        if (!v.letter && m.letter && SameKey(m.volume, v.guid)) v.letter = m.letter;
      v.dir = d.dir;
      // Plex extents are added just for the drive type, which looks at the disk alone; their
      // partition of 0 is a filler, and v.extents below gets the real partitions only.
      std::vector<VolumeExtent> disks = d.extents;
      for (const VolumePlexLayout& plex : d.plexes)
        for (const VolumeByteExtent& e : plex.extents) disks.push_back({e.disk, 0});
      v.driveType = d.driveType ? d.driveType : DriveTypeOfDisks(disks);
      v.extents = d.extents;
      v.ntfsImage = d.ntfsImage;
      v.btrfsImage = d.btrfsImage;
      v.ntfsSizeMiB = d.ntfsSizeMiB;
      v.vdsType = d.vdsType;
      v.serviceMade = d.serviceMade;
      v.plexes = d.plexes;
      v.stripeSize = d.stripeSize;
      v.pack = d.pack;
      // The mount database may have given Z to a listed volume, which displaces the host root just
      // as an ini drive Z does.
      zTaken = zTaken || v.letter == 'Z';
      volumes.push_back(v);
    }
  }
  // Emptied first, so that each return below without a host root leaves the key empty, which
  // callers test.
  if (hostRoot) hostRoot->key.clear();
  if (want == HostRoot::Skip || zTaken || !hostRoot) return volumes;
  // With Find, an entry for Z exists only if an earlier look-up or an offered drive Z left one;
  // with Make, Guids has just added it if needed.
  for (size_t n = 0; n < guids.size(); ++n) {
    if (!SameKey(guids[n].first, "Z")) continue;
    hostRoot->key = "Z";
    hostRoot->guid = guids[n].second;
    hostRoot->number = static_cast<uint32_t>(n + 1);
    hostRoot->letter = 'Z';
    hostRoot->dir = "/";
    hostRoot->driveType = DRIVE_FIXED;
  }
  return volumes;
}

}  // namespace

namespace {

// What Table(HostRoot::Find) gave, and at which generation of the files.
struct Snapshot {
  uint64_t generation = 0;
  std::vector<MachineVolume> volumes;
  MachineVolume hostRoot;  // key "" when it has no GUID yet
  bool zTaken = false;     // a listed volume holds Z:
};

// Guards the pointer alone. A published snapshot is const, so whoever holds a reference reads it
// without the lock.
std::mutex g_snapshotMutex;
std::shared_ptr<const Snapshot> g_snapshot;

std::shared_ptr<const Snapshot> CurrentSnapshot() {
  // Read before the build, so that a file changed meanwhile leaves the snapshot marked with the
  // older generation and the next look-up builds again.
  const uint64_t generation = VolumeFilesGeneration();
  {
    std::lock_guard<std::mutex> lock(g_snapshotMutex);
    if (g_snapshot && g_snapshot->generation == generation) return g_snapshot;
  }
  // Built outside the lock: the build reads files and takes other locks.
  auto made = std::make_shared<Snapshot>();
  made->generation = generation;
  made->volumes = Table(HostRoot::Find, &made->hostRoot);
  for (const MachineVolume& v : made->volumes) made->zTaken = made->zTaken || v.letter == 'Z';
  // Two threads may have built at the same time; the later one to get here replaces the other's
  // table, and each returns its own.
  std::lock_guard<std::mutex> lock(g_snapshotMutex);
  g_snapshot = made;
  return made;
}

}  // namespace

std::vector<MachineVolume> MachineVolumes() { return CurrentSnapshot()->volumes; }

bool FindVolumeByGuid(const std::string& guid, MachineVolume* volume) {
  // A volume whose GUID the mount manager took away has an empty one in the table, and an empty
  // search would match it.
  if (guid.empty()) return false;
  const std::shared_ptr<const Snapshot> table = CurrentSnapshot();
  for (const MachineVolume& v : table->volumes) {
    if (SameKey(v.guid, guid)) {
      *volume = v;
      return true;
    }
  }
  if (table->hostRoot.key.empty() || !SameKey(table->hostRoot.guid, guid)) return false;
  *volume = table->hostRoot;
  return true;
}

// Numbers start at 1, being the place in the GUID list plus one.
bool FindVolumeByNumber(uint32_t number, MachineVolume* volume) {
  const std::shared_ptr<const Snapshot> table = CurrentSnapshot();
  for (const MachineVolume& v : table->volumes) {
    if (v.number == number) {
      *volume = v;
      return true;
    }
  }
  if (table->hostRoot.key.empty() || table->hostRoot.number != number) return false;
  *volume = table->hostRoot;
  return true;
}

bool FindListedVolumeByLetter(char letter, MachineVolume* volume) {
  const char upper = Upper(letter);
  for (const MachineVolume& v : CurrentSnapshot()->volumes) {
    if (v.letter == upper) {
      *volume = v;
      return true;
    }
  }
  return false;
}

bool FindVolumeByLetter(char letter, MachineVolume* volume) {
  const char upper = Upper(letter);
  if (upper != 'Z') return FindListedVolumeByLetter(upper, volume);
  std::shared_ptr<const Snapshot> table = CurrentSnapshot();
  // A listed volume that holds Z: goes before the host root.
  if (table->zTaken) return FindListedVolumeByLetter(upper, volume);
  if (table->hostRoot.key.empty()) {
    // The first look-up of Z: gives the host root its GUID.
    MachineVolume root;
    // Called for its side effect on "volumes" and for root; the volumes it returns are not needed.
    // The snapshot is then fetched again so that the answer comes from the shared table where
    // possible.
    Table(HostRoot::Make, &root);
    table = CurrentSnapshot();
    // A provisional root keeps no GUID: the one just made answers.
    if (table->hostRoot.key.empty()) {
      // The key is empty here when Table found that a listed volume had taken Z: in the meantime.
      if (root.key.empty()) return false;
      *volume = root;
      return true;
    }
  }
  *volume = table->hostRoot;
  return true;
}

std::vector<VolumePlexLayout> ParsePlexLayout(const std::string& text) {
  std::vector<VolumePlexLayout> plexes;
  std::istringstream in(text);
  std::string plexText;
  while (std::getline(in, plexText, ';')) {
    VolumePlexLayout plex;
    std::istringstream items(plexText);
    std::string item;
    while (std::getline(items, item, ',')) {
      item = Trim(item);
      unsigned long disk = 0;
      unsigned long long offset = 0, size = 0;
      char tail = 0;
      // The trailing %c catches leftovers: "2:0+4096" converts three fields and is taken,
      // "2:0+4096x" converts four and is not. An extent of size 0 is left out too.
      if (std::sscanf(item.c_str(), "%lu:%llu+%llu%c", &disk, &offset, &size, &tail) == 3 && size)
        plex.extents.push_back({static_cast<uint32_t>(disk), offset, size});
    }
    if (!plex.extents.empty()) plexes.push_back(plex);
  }
  return plexes;
}

// Writes the form that ParsePlexLayout reads. It contains no blanks, so it can stand as one value
// in a line of vds.dynamic.
std::string PlexLayoutText(const std::vector<VolumePlexLayout>& plexes) {
  std::string text;
  for (const VolumePlexLayout& plex : plexes) {
    if (!text.empty()) text += ';';
    for (size_t i = 0; i < plex.extents.size(); ++i)
      text += (i ? "," : "") + std::to_string(plex.extents[i].disk) + ":" +
              std::to_string(plex.extents[i].offset) + "+" + std::to_string(plex.extents[i].size);
  }
  return text;
}

// The GUID brings its own braces. While it is taken away the result is just "\\?\Volume\", so
// callers that need a usable name must look at the GUID first.
std::string VolumeName(const MachineVolume& volume) { return "\\\\?\\Volume" + volume.guid + "\\"; }

}  // namespace platform
