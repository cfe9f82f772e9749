/*
 * Keeps two sets of volume GUIDs, each in its own text file with one GUID a line; a GUID's
 * presence is the flag. Setters rewrite a set through Hold and single queries reread it through
 * Held, both under one mutex. ReadVolumeStates takes both sets at once, after which
 * VolumeStates::Holds tests them without lock or file access.
 */
#include "platform/vds_volume_state.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/machine.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

std::mutex g_mutex;

const char kDismounted[] = "/vds.dismounted";
const char kInstallable[] = "/vds.installable";

// REQUIRES: g_mutex held. A file that cannot be opened reads as an empty set.
std::vector<std::string> ReadState(const char* file) {
  std::vector<std::string> guids;
  std::ifstream in(MachineRoot() + file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) guids.push_back(line);
  return guids;
}

bool Same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool Held(const char* file, const std::string& guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return VolumeStates::Holds(ReadState(file), guid);
}

void Hold(const char* file, const std::string& guid, bool held) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (MachineRootIsProvisional()) return;
  std::vector<std::string> guids = ReadState(file);
  // The size before removal tells later whether the GUID was there at all.
  const size_t before = guids.size();
  guids.erase(std::remove_if(guids.begin(), guids.end(),
                             [&](const std::string& other) { return Same(other, guid); }),
              guids.end());
  if (held) guids.push_back(guid);
  // Clearing a flag that was not set leaves the file alone. Setting one always rewrites it: the
  // GUID moves to the end in the caller's spelling, and duplicates in other case are gone.
  if (!held && guids.size() == before) return;
  std::string text;
  for (const std::string& other : guids) text += other + "\n";
  ReplaceFile(MachineRoot() + file, text);
}

}  // namespace

bool VolumePermanentlyDismounted(const std::string& guid) { return Held(kDismounted, guid); }

void SetVolumePermanentlyDismounted(const std::string& guid, bool dismounted) {
  Hold(kDismounted, guid, dismounted);
}

bool VolumeInstallable(const std::string& guid) { return Held(kInstallable, guid); }

void SetVolumeInstallable(const std::string& guid, bool installable) {
  Hold(kInstallable, guid, installable);
}

bool VolumeStates::Holds(const std::vector<std::string>& guids, const std::string& guid) {
  return std::any_of(guids.begin(), guids.end(),
                     [&](const std::string& held) { return Same(held, guid); });
}

VolumeStates ReadVolumeStates() {
  // Held over both reads, so no setter of this process comes between the two sets.
  std::lock_guard<std::mutex> lock(g_mutex);
  return VolumeStates{ReadState(kDismounted), ReadState(kInstallable)};
}

}  // namespace platform
