#include "platform/snapshots.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/btrfs_volume.h"
#include "platform/clock.h"
#include "platform/guid_text.h"
#include "platform/machine.h"
#include "platform/run_program.h"

namespace platform {

const char kShadowCopyDevicePrefix[] = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";

namespace {

// FILETIME of 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

std::mutex g_lock;
std::set<std::string> g_cleaned;  // machine roots cleaned up by this process
// Records read, so that resolving a path below a snapshot reads no file;
// this process's own changes keep it true, a miss reads the record.
std::string g_knownRoot;
std::map<uint32_t, Snapshot> g_known;

std::string Folder() { return MachineRoot() + "/snapshots"; }

bool ReadRecord(const std::string& path, uint32_t number, Snapshot* snapshot) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<std::string, std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  snapshot->number = number;
  snapshot->volumeGuid = keys["volume"];
  snapshot->hostDir = keys["dir"];
  snapshot->created = std::strtoll(keys["created"].c_str(), nullptr, 10);
  snapshot->context = int32_t(std::strtol(keys["context"].c_str(), nullptr, 10));
  snapshot->pid = int32_t(std::strtol(keys["pid"].c_str(), nullptr, 10));
  return ParseGuid(keys["id"], &snapshot->id) && ParseGuid(keys["set"], &snapshot->setId) &&
         !snapshot->hostDir.empty();
}

bool WriteRecord(const Snapshot& s) {
  const std::string path = Folder() + "/" + std::to_string(s.number);
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary);
    out << "id=" << GuidText(s.id) << "\nset=" << GuidText(s.setId) << "\nvolume=" << s.volumeGuid
        << "\ndir=" << s.hostDir << "\ncreated=" << s.created << "\ncontext=" << s.context
        << "\npid=" << s.pid << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<Snapshot> ReadAll() {
  std::vector<Snapshot> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    Snapshot snapshot;
    if (ReadRecord(entry.path().string(), uint32_t(std::strtoul(name.c_str(), nullptr, 10)),
                   &snapshot))
      all.push_back(snapshot);
  }
  std::sort(all.begin(), all.end(),
            [](const Snapshot& a, const Snapshot& b) { return a.number < b.number; });
  return all;
}

void Remove(const Snapshot& s) {
  g_known.erase(s.number);
  RunProgram({"btrfs", "subvolume", "delete", s.hostDir});
  std::filesystem::remove(Folder() + "/" + std::to_string(s.number));
}

bool ProcessEnded(int32_t pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

// Under g_lock: once per machine root, what ended processes left.
void CleanUpOnce() {
  if (!g_cleaned.insert(MachineRoot()).second) return;
  for (const Snapshot& s : ReadAll())
    if (s.context != kSnapshotContextPersistent && s.pid != getpid() && ProcessEnded(s.pid))
      Remove(s);
}

}  // namespace

bool IsSnapshotSupported(const MachineVolume& volume) {
  std::string subvolume, folder;
  return BtrfsSnapshotPlace(volume, &subvolume, &folder);
}

uint32_t TakeSnapshot(const MachineVolume& volume, const GUID& setId, const GUID& id,
                      int32_t context, Snapshot* snapshot) {
  std::string subvolume, folder;
  if (!BtrfsSnapshotPlace(volume, &subvolume, &folder)) return ERROR_NOT_SUPPORTED;
  std::lock_guard<std::mutex> lock(g_lock);
  CleanUpOnce();
  std::error_code ignored;
  std::filesystem::create_directories(Folder(), ignored);
  std::filesystem::create_directories(folder, ignored);
  uint32_t number = 1;
  for (const Snapshot& s : ReadAll()) number = std::max(number, s.number + 1);
  Snapshot made;
  made.number = number;
  made.id = id;
  made.setId = setId;
  made.volumeGuid = volume.guid;
  made.hostDir = folder + "/" + std::to_string(number);
  made.created = int64_t(CalendarTimeMs()) * 10000 + kUnixEpochFileTime;
  made.context = context;
  made.pid = int32_t(getpid());
  // A left-over of an earlier root with the same folder is in the way.
  if (std::filesystem::exists(made.hostDir, ignored))
    RunProgram({"btrfs", "subvolume", "delete", made.hostDir});
  const uint32_t error =
      RunProgram({"btrfs", "subvolume", "snapshot", "-r", subvolume, made.hostDir});
  if (error != ERROR_SUCCESS) return error;
  if (!WriteRecord(made)) {
    Remove(made);
    return ERROR_WRITE_FAULT;
  }
  if (g_knownRoot != MachineRoot()) {
    g_known.clear();
    g_knownRoot = MachineRoot();
  }
  g_known[made.number] = made;
  *snapshot = made;
  return ERROR_SUCCESS;
}

std::vector<Snapshot> ListSnapshots() {
  std::lock_guard<std::mutex> lock(g_lock);
  CleanUpOnce();
  return ReadAll();
}

bool FindSnapshotByNumber(uint32_t number, Snapshot* snapshot) {
  std::lock_guard<std::mutex> lock(g_lock);
  CleanUpOnce();
  if (g_knownRoot != MachineRoot()) {
    g_known.clear();
    g_knownRoot = MachineRoot();
  }
  auto known = g_known.find(number);
  if (known != g_known.end()) {
    *snapshot = known->second;
    return true;
  }
  if (!ReadRecord(Folder() + "/" + std::to_string(number), number, snapshot)) return false;
  g_known[number] = *snapshot;
  return true;
}

bool KnownSnapshotOfHostPath(const std::string& hostPath, Snapshot* snapshot) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_knownRoot != MachineRoot()) return false;
  for (const auto& known : g_known) {
    const std::string& dir = known.second.hostDir;
    if (hostPath.compare(0, dir.size(), dir) == 0 &&
        (hostPath.size() == dir.size() || hostPath[dir.size()] == '/')) {
      *snapshot = known.second;
      return true;
    }
  }
  return false;
}

bool FindSnapshotById(const GUID& id, Snapshot* snapshot) {
  for (const Snapshot& s : ListSnapshots())
    if (SameGuid(s.id, id)) {
      *snapshot = s;
      return true;
    }
  return false;
}

uint32_t DeleteSnapshot(const GUID& id) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (const Snapshot& s : ReadAll())
    if (SameGuid(s.id, id)) {
      Remove(s);
      return ERROR_SUCCESS;
    }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace platform
