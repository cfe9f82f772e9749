/*
 * Answers the shared volume calls from two text files in the machine root and keeps no volume data
 * in memory between calls. A call parses the script anew, looks for the volume whose path begins
 * the given path, and appends a line to the record. That record doubles as the turn counter for
 * the scripted results, so the order of counting and recording matters. One mutex is held for the
 * whole of every exported function, which keeps a count and the append that follows it together
 * among the threads of this process.
 */
#include "platform/cluster_volumes.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

const char kPrepare[] = "ClusterPrepareSharedVolumeForBackup";
const char kClear[] = "ClusterClearBackupStateForSharedVolume";

std::mutex g_lock;

struct SharedVolume {
  std::string path;  // ends in "\"
  // Keys keep the spelling of the script and are looked up with case; a key given twice in one
  // section keeps its last value.
  std::map<std::string, std::string> keys;
};

// The early return matters: for blank text first is npos, and substr would throw.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Empty without a script; *present tells whether there is one.
std::vector<SharedVolume> ReadScript(bool* present = nullptr) {
  std::vector<SharedVolume> volumes;
  std::ifstream in(MachineRoot() + "/cluster.ini");
  if (present) *present = in.is_open();
  std::string line;
  // Null outside a "csv:" section, so the keys of other sections are dropped. It points into the
  // vector and is set again after each push_back, since growth moves the elements.
  SharedVolume* current = nullptr;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[csv:C:\V]" the bracket is at 9, so 8 characters are taken: "csv:C:\V". Without a
      // closing bracket the count is huge and substr takes the rest of the line.
      const std::string section = Trim(line.substr(1, line.rfind(']') - 1));
      current = nullptr;
      // The section is already trimmed, so more than four characters means that a path remains
      // after the prefix; path.back() relies on that.
      if (section.size() > 4 && strncasecmp(section.c_str(), "csv:", 4) == 0) {
        std::string path = Trim(section.substr(4));
        if (path.back() != '\\') path += '\\';
        volumes.push_back({path, {}});
        current = &volumes.back();
      }
      continue;
    }
    // Only the first "=" splits the line, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (current && eq != std::string::npos)
      current->keys[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return volumes;
}

// The volume that holds path (the volume path itself, with or without its
// separator, or anything under it), compared without case.
const SharedVolume* VolumeOf(const std::vector<SharedVolume>& volumes, const std::string& path) {
  // The separator at the end of root keeps neighbours apart: "C:\V2\x" does not begin with
  // "C:\V\". The first test accepts "C:\V", one character shorter than the root. When several
  // volumes match, the first in the script wins.
  for (const SharedVolume& volume : volumes) {
    const std::string& root = volume.path;
    if (path.size() + 1 == root.size() && strncasecmp(path.c_str(), root.c_str(), path.size()) == 0)
      return &volume;
    if (path.size() >= root.size() && strncasecmp(path.c_str(), root.c_str(), root.size()) == 0)
      return &volume;
  }
  return nullptr;
}

std::vector<std::string> ReadCalls() {
  std::vector<std::string> calls;
  std::ifstream in(MachineRoot() + "/cluster.calls");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) calls.push_back(line);
  return calls;
}

// The stream is a temporary that closes at the end of the statement, so the line is in the file
// before the next ReadCalls.
void Record(const char* function, const std::string& path) {
  std::ofstream(MachineRoot() + "/cluster.calls", std::ios::app) << function << ' ' << path << '\n';
}

// Text that cannot be converted becomes the empty string and is recorded as such.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (!Utf16ToUtf8Text(text, &out)) out.clear();
  return out;
}

// The volume's result of this turn from the comma list of key; the last
// entry repeats, no entry is "0".
std::string TurnResult(const std::vector<SharedVolume>& volumes, const SharedVolume& volume,
                       const char* function, const char* key) {
  // Counts the earlier calls of this function for any path on the same volume. Volumes are
  // compared by address, so volume must be an element of volumes and not a copy.
  size_t turn = 0;
  const std::string prefix = std::string(function) + ' ';
  for (const std::string& call : ReadCalls())
    if (call.compare(0, prefix.size(), prefix) == 0 &&
        VolumeOf(volumes, call.substr(prefix.size())) == &volume)
      ++turn;
  std::vector<std::string> results;
  auto found = volume.keys.find(key);
  if (found != volume.keys.end()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = found->second.find(',', start);
      // At the last entry comma is npos; the count is then larger than the text, and substr stops
      // at its end.
      results.push_back(Trim(found->second.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (results.empty()) return "0";
  // With "5949,0" turn 0 gives 5949, turn 1 gives 0, and turn 7 is held at index 1 and gives 0
  // again.
  return results[turn < results.size() ? turn : results.size() - 1];
}

// Copies text with its NUL when size (characters) allows.
bool CopyOut(const std::string& text, char16_t* out, uint32_t size) {
  // The size is checked with the NUL counted and before anything is written, so a failure leaves
  // out untouched.
  const std::u16string wide = Utf8ToUtf16Text(text);
  if (!out || wide.size() + 1 > size) return false;
  wide.copy(out, wide.size());
  out[wide.size()] = u'\0';
  return true;
}

// Base 0 takes decimal and "0x" forms alike: "5949" and "0x173D" are the same code. Parsing stops
// at the first character that is no digit, and text without a number is 0, which means success.
uint32_t Code(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

BOOL ClusterIsPathOnSharedVolume(const char16_t* path) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Asked of every path on a cluster node: a machine without a script is no
  // cluster and keeps no record.
  bool present = false;
  const std::vector<SharedVolume> volumes = ReadScript(&present);
  if (!present) return FALSE;
  const std::string narrow = Narrow(path);
  Record("ClusterIsPathOnSharedVolume", narrow);
  return VolumeOf(volumes, narrow) ? TRUE : FALSE;
}

BOOL ClusterGetVolumePathName(const char16_t* fileName, char16_t* volumePath, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string narrow = Narrow(fileName);
  // Recorded before the lookup, so calls that fail are in the record too.
  Record("ClusterGetVolumePathName", narrow);
  const std::vector<SharedVolume> volumes = ReadScript();
  const SharedVolume* volume = VolumeOf(volumes, narrow);
  if (!volume) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!CopyOut(volume->path, volumePath, length)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

BOOL ClusterGetVolumeNameForVolumeMountPoint(const char16_t* mountPoint, char16_t* volumeName,
                                             uint32_t length) {
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string narrow = Narrow(mountPoint);
  Record("ClusterGetVolumeNameForVolumeMountPoint", narrow);
  const std::vector<SharedVolume> volumes = ReadScript();
  // Any path under the volume is accepted here, not just the mount point itself.
  const SharedVolume* volume = VolumeOf(volumes, narrow);
  if (!volume) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto name = volume->keys.find("name");
  if (!CopyOut(name != volume->keys.end() ? name->second : volume->path, volumeName, length)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

uint32_t ClusterPrepareSharedVolumeForBackup(const char16_t* path, char16_t* volumePath,
                                             uint32_t* volumePathLength, char16_t* volumeName,
                                             uint32_t* volumeNameLength) {
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string narrow = Narrow(path);
  const std::vector<SharedVolume> volumes = ReadScript();
  const SharedVolume* volume = VolumeOf(volumes, narrow);
  if (!volume) {
    Record(kPrepare, narrow);
    return ERROR_FILE_NOT_FOUND;
  }
  // The turn must be taken before this call is recorded; the other way round the call would count
  // itself and the first scripted result would be skipped.
  const std::string result = TurnResult(volumes, *volume, kPrepare, "prepare");
  Record(kPrepare, narrow);
  // "0:TEXT" splits into code 0 and the name TEXT, and "0:" into code 0 and an empty name. Without
  // a colon substr(0, npos) is the whole entry. A code other than 0 returns before the buffers or
  // lengths are touched.
  const size_t colon = result.find(':');
  const uint32_t code = Code(result.substr(0, colon));
  if (code != 0) return code;
  auto name = volume->keys.find("name");
  const std::string given = colon != std::string::npos   ? result.substr(colon + 1)
                            : name != volume->keys.end() ? name->second
                                                         : volume->path;
  // The lengths change only when both texts fit. The call is already recorded, so a buffer that is
  // too small uses up a turn as well, and the volume path may have been written when only the name
  // does not fit.
  if (!volumePathLength || !volumeNameLength ||
      !CopyOut(volume->path, volumePath, *volumePathLength) ||
      !CopyOut(given, volumeName, *volumeNameLength))
    return ERROR_INSUFFICIENT_BUFFER;
  *volumePathLength = static_cast<uint32_t>(Utf8ToUtf16Text(volume->path).size() + 1);
  *volumeNameLength = static_cast<uint32_t>(Utf8ToUtf16Text(given).size() + 1);
  return 0;
}

uint32_t ClusterClearBackupStateForSharedVolume(const char16_t* volumePath) {
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string narrow = Narrow(volumePath);
  const std::vector<SharedVolume> volumes = ReadScript();
  const SharedVolume* volume = VolumeOf(volumes, narrow);
  if (!volume) {
    Record(kClear, narrow);
    return ERROR_FILE_NOT_FOUND;
  }
  // Counted before it is recorded, as in the preparation; the two functions have separate turns.
  const std::string result = TurnResult(volumes, *volume, kClear, "release");
  Record(kClear, narrow);
  return Code(result);
}

std::vector<std::string> ClusterCalls() {
  std::lock_guard<std::mutex> lock(g_lock);
  return ReadCalls();
}

}  // namespace platform
