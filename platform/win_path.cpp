#include "platform/win_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/disk_controls.h"
#include "platform/disk_images.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/types.h"

namespace platform {
namespace {

std::mutex g_volumeMutex;

// DOS device name (upper case) -> its stacked targets, the newest last.
std::mutex g_dosMutex;
std::map<std::string, std::vector<std::string>> g_dosDevices;

std::string UpperText(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The device opened through a DOS name follows its newest definition.
void PublishDosDevice(const std::string& name, const std::vector<std::string>& targets) {
  uint32_t disk = 0, partition = 0;
  DiskImage image;
  if (!targets.empty() && ParseDiskTarget(targets.back(), &disk, &partition) &&
      FindDiskImage(disk, &image))
    RegisterDevice(name, DiskDeviceHandler(disk, partition));
  else
    UnregisterDevice(name);
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  return text.size() - at >= n && strncasecmp(text.c_str() + at, prefix, n) == 0;
}

std::string CurrentDirectory() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return "/";
  return buffer;
}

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

// The volumes of the machine, in the order they were made: (letter, GUID).
// Drives of the description without a volume get one now; the list is
// rewritten only when it grew.
std::vector<std::pair<char, std::string>> Volumes() {
  std::lock_guard<std::mutex> lock(g_volumeMutex);
  const std::string root = MachineRoot();
  const std::string file = root + "/volumes";
  // Another process of this machine may be adding a volume too.
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  int lockFd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFd >= 0) flock(lockFd, LOCK_EX);
  std::vector<std::pair<char, std::string>> volumes;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 3 || !IsLetter(line[0]) || line[1] != ' ') continue;
      volumes.emplace_back(Upper(line[0]), line.substr(2));
    }
  }
  bool grown = false;
  for (const auto& drive : Drives()) {
    bool known = false;
    for (const auto& volume : volumes) known = known || volume.first == drive.first;
    if (!known) {
      volumes.emplace_back(drive.first, NewGuid());
      grown = true;
    }
  }
  if (grown) {
    // Written aside and renamed, so that a reader never sees half a list.
    const std::string temp = file + ".new";
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& volume : volumes) out << volume.first << ' ' << volume.second << '\n';
    out.close();
    if (out) std::rename(temp.c_str(), file.c_str());
  }
  if (lockFd >= 0) close(lockFd);
  return volumes;
}

// Whether the drive letter is on the machine now (a volume of a drive that
// was removed from the description no longer resolves).
bool DriveMapped(char letter) {
  std::string dir;
  return DriveDirectory(letter, &dir);
}

bool LetterOfGuid(const std::string& guid, char* letter) {
  for (const auto& volume : Volumes()) {
    if (strcasecmp(volume.second.c_str(), guid.c_str()) == 0 && DriveMapped(volume.first)) {
      *letter = volume.first;
      return true;
    }
  }
  return false;
}

bool LetterOfNumber(uint32_t number, char* letter) {
  std::vector<std::pair<char, std::string>> volumes = Volumes();
  if (number == 0 || number > volumes.size()) return false;
  *letter = volumes[number - 1].first;
  return DriveMapped(*letter);
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// Joins the components under base (a host directory, empty: relative),
// finding each one as written or, when missing, by a case-insensitive match.
std::string Resolve(const std::string& base, const std::vector<std::string>& components) {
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

uint32_t DriveRoot(char letter, std::string* dir) {
  if (Upper(letter) == 'Z') {
    *dir = "/";
    return ERROR_SUCCESS;
  }
  return DriveDirectory(letter, dir) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// The volume forms after "\\?\": the drive letter and the rest of the path.
uint32_t ParseLongForm(const std::string& path, size_t at, char* letter, size_t* rest) {
  if (StartsWithNoCase(path, at, "UNC\\")) return ERROR_BAD_NETPATH;
  if (path.size() - at >= 2 && IsLetter(path[at]) && path[at + 1] == ':') {
    *letter = path[at];
    *rest = at + 2;
    return ERROR_SUCCESS;
  }
  if (StartsWithNoCase(path, at, "Volume{")) {
    size_t close = path.find('}', at);
    if (close == std::string::npos) return ERROR_INVALID_NAME;
    std::string guid = path.substr(at + 6, close - at - 5);
    if (!LetterOfGuid(guid, letter)) return ERROR_PATH_NOT_FOUND;
    *rest = close + 1;
    return ERROR_SUCCESS;
  }
  const char* device = "GLOBALROOT\\Device\\HarddiskVolume";
  if (StartsWithNoCase(path, at, device)) {
    size_t digits = at + std::char_traits<char>::length(device);
    size_t end = digits;
    uint32_t number = 0;
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end])) &&
           number < 100000)
      number = number * 10 + static_cast<uint32_t>(path[end++] - '0');
    if (end == digits || (end < path.size() && path[end] != '\\')) return ERROR_PATH_NOT_FOUND;
    if (!LetterOfNumber(number, letter)) return ERROR_PATH_NOT_FOUND;
    *rest = end;
    return ERROR_SUCCESS;
  }
  return ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool DefineDosDevice(uint32_t flags, const std::string& name, const char* target) {
  const uint32_t kRemove = 2;  // DDD_REMOVE_DEFINITION; targets are native paths
  if (name.empty() || name.find('\\') != std::string::npos || (!(flags & kRemove) && !target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_dosMutex);
  const std::string key = UpperText(name);
  std::vector<std::string>& targets = g_dosDevices[key];
  if (flags & kRemove) {
    if (targets.empty()) {
      g_dosDevices.erase(key);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    targets.pop_back();
  } else {
    targets.push_back(target);
  }
  PublishDosDevice(name, targets);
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

bool FindEntryWithoutCase(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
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

uint32_t ToHostPath(const std::string& windowsPath, std::string* hostPath) {
  if (windowsPath.empty()) return ERROR_INVALID_NAME;
  std::string path = windowsPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  if (path.find('\0') != std::string::npos) return ERROR_INVALID_NAME;

  std::string base;
  size_t rest = 0;
  if (path.compare(0, 4, "\\\\?\\") == 0) {
    char letter = 0;
    uint32_t error = ParseLongForm(path, 4, &letter, &rest);
    if (error != ERROR_SUCCESS) return error;
    if ((error = DriveRoot(letter, &base)) != ERROR_SUCCESS) return error;
  } else if (path.compare(0, 4, "\\\\.\\") == 0) {
    return ERROR_PATH_NOT_FOUND;  // devices are not files
  } else if (path.compare(0, 2, "\\\\") == 0) {
    return ERROR_BAD_NETPATH;
  } else if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    uint32_t error = DriveRoot(path[0], &base);
    if (error != ERROR_SUCCESS) return error;
    rest = 2;
  } else if (path[0] == '\\') {
    std::string drive = ToWindowsPath(CurrentDirectory());
    uint32_t error = DriveRoot(drive[0], &base);
    if (error != ERROR_SUCCESS) return error;
  }
  *hostPath = Resolve(base, Components(path.substr(rest)));
  return ERROR_SUCCESS;
}

std::string ToWindowsPath(const std::string& hostPath) {
  std::string path = hostPath;
  if (path.empty() || path[0] != '/') path = CurrentDirectory() + "/" + path;

  char letter = 'Z';
  size_t used = 0;  // host characters that the drive directory covers
  for (const auto& drive : Drives()) {
    std::string dir = drive.second;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") continue;
    bool inside = path.compare(0, dir.size(), dir) == 0 &&
                  (path.size() == dir.size() || path[dir.size()] == '/');
    if (inside && dir.size() > used) {
      letter = drive.first;
      used = dir.size();
    }
  }
  std::vector<std::string> parts;
  {
    std::string tail = path.substr(used);
    for (char& c : tail)
      if (c == '/') c = '\\';
    parts = Components(tail);
  }
  std::string out(1, letter);
  out += ":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

bool VolumeGuid(char letter, std::string* guid) {
  char upper = Upper(letter);
  if (!DriveMapped(upper)) return false;
  for (const auto& volume : Volumes()) {
    if (volume.first == upper) {
      *guid = volume.second;
      return true;
    }
  }
  return false;
}

bool VolumeGuidPath(char letter, std::string* path) {
  std::string guid;
  if (!VolumeGuid(letter, &guid)) return false;
  *path = "\\\\?\\Volume" + guid + "\\";
  return true;
}

bool VolumeNumber(char letter, uint32_t* number) {
  char upper = Upper(letter);
  if (!DriveMapped(upper)) return false;
  std::vector<std::pair<char, std::string>> volumes = Volumes();
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (volumes[i].first == upper) {
      *number = static_cast<uint32_t>(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace platform
