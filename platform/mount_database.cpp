#include "platform/mount_database.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/replace_file.h"
#include "platform/types.h"
#include "platform/vds_volume_mounts.h"
#include "platform/volume_files.h"

namespace platform {
namespace {

// Lines: "GUID X:" for a letter, "GUID HOSTGUID FOLDER" for a folder (the
// folder may hold blanks; it runs to the end of the line).
std::mutex g_mutex;

// What was read last, and at which generation of the volume files: path
// translation asks on every call, and the file rarely changes.
struct Cache {
  uint64_t generation = 0;
  std::vector<MountEntry> entries;
};
Cache g_cache;

std::string FileName() { return MachineRoot() + "/mounts"; }

std::vector<MountEntry> Parse(const std::string& file) {
  std::vector<MountEntry> entries;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(' ');
    if (first == std::string::npos || first == 0) continue;
    MountEntry e;
    e.volume = line.substr(0, first);
    const std::string rest = line.substr(first + 1);
    if (rest.size() == 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
      e.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    } else {
      const size_t second = rest.find(' ');
      if (second == std::string::npos || second == 0 || second + 1 >= rest.size()) continue;
      e.letter = 0;
      e.host = rest.substr(0, second);
      e.folder = rest.substr(second + 1);
    }
    entries.push_back(e);
  }
  return entries;
}

// REQUIRES: g_mutex held.
const std::vector<MountEntry>& Current() {
  const uint64_t generation = VolumeFilesGeneration();
  if (g_cache.generation != generation) {
    g_cache.entries = Parse(FileName());
    g_cache.generation = generation;
  }
  return g_cache.entries;
}

uint32_t Store(const std::vector<MountEntry>& entries) {
  std::string text;
  for (const MountEntry& e : entries) {
    text += e.volume + ' ';
    text += e.letter ? std::string(1, e.letter) + ":" : e.host + ' ' + e.folder;
    text += '\n';
  }
  const uint32_t error = ReplaceFile(FileName(), text);
  VolumeFilesWritten();
  return error;
}

}  // namespace

std::vector<MountEntry> MountEntries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Current();
}

// The writers read the file itself: another process may have changed it
// within the volume files' recheck time.
uint32_t AddMountEntry(const MountEntry& entry) {
  uint32_t error;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<MountEntry> entries = Parse(FileName());
    entries.push_back(entry);
    error = Store(entries);
  }
  // A disk service volume's file system follows its letters and folders.
  if (error == ERROR_SUCCESS) SyncVdsVolumeMounts();
  return error;
}

uint32_t RemoveMountEntry(char letter, const std::string& host, const std::string& folder) {
  uint32_t error = ERROR_NOT_A_REPARSE_POINT;
  std::string volume;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<MountEntry> entries = Parse(FileName());
    for (size_t i = 0; i < entries.size(); ++i) {
      const MountEntry& e = entries[i];
      const bool match = letter ? e.letter == letter
                                : !e.letter && strcasecmp(e.host.c_str(), host.c_str()) == 0 &&
                                      strcasecmp(e.folder.c_str(), folder.c_str()) == 0;
      if (match) {
        volume = e.volume;
        entries.erase(entries.begin() + static_cast<long>(i));
        error = Store(entries);
        break;
      }
    }
  }
  if (error == ERROR_SUCCESS) {
    // Taking a letter takes the file system down, also from a volume a
    // path reached by its name: what was written lands in its image.
    ForgetVdsVolumeReached(volume);
    SyncVdsVolumeMounts();
  }
  return error;
}

}  // namespace platform
