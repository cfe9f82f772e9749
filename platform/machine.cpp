/*
 * Builds a description of an emulated Windows machine from defaults and machine.ini, and answers
 * questions about it. The description sits in one shared state behind a mutex; the first accessor
 * to need it loads it, and setting the application root or reloading marks it stale. Accessors
 * copy their answer out under the lock, so no reference to the shared state leaves the file.
 * Environment lookups fall back to the host's variables, and the directory and string-expansion
 * helpers are built on those lookups. Memory figures bypass the description and come from the host
 * kernel.
 */
#include "platform/machine.h"

#include <strings.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/device_tree.h"
#include "platform/disk_controls.h"
#include "platform/host_error.h"
#include "platform/mount_point_manager.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"
#include "platform/volume_files.h"

namespace platform {
namespace {

// What one load produces. Load fills a local copy and moves it into the shared state once
// complete, so readers never see a half-read machine and an exception leaves the old one whole.
struct Description {
  std::string root;
  // Neither KT_MACHINE nor an application root chose it (a guess from the
  // working directory, made before start-up names the application tree).
  bool provisional = false;
  std::string name;
  std::string domain;  // DNS domain; empty on a machine in none
  OsVersion version;
  // Cleared when the edition key holds no number; GetProductInfo then reports failure.
  bool hasEdition;
  uint32_t edition;
  uint32_t codePage;
  std::vector<std::pair<char, std::string>> drives;
  // The machine's own variables; an empty value hides the variable.
  std::vector<std::pair<std::string, std::string>> environment;
  // [libraries]: library key -> "absent" or its absent entry points.
  std::vector<std::pair<std::string, std::string>> libraries;
};

struct State {
  // Guards the fields below. It is not recursive, so code holding it must not call a public
  // accessor that locks it again.
  std::mutex mutex;
  std::string applicationRoot;
  // False makes the next Current() call Load; the old description stays in place until that
  // succeeds.
  bool loaded = false;
  Description machine;
};

// Made at first use, so that callers during static start-up find it ready.
State& TheState() {
  static State state;
  return state;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Decimal or 0x hexadecimal; false for anything else.
bool ParseNumber(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  int base = 10;
  const char* digits = text.c_str();
  // The size test leaves a bare "0x" as decimal, where strtoull stops at the x and the text is
  // rejected; "0x10" gives 16.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  // strtoull would accept leading blanks and signs, so "-1" is turned away here. A decimal text
  // such as "abc" passes this test but fails the end check below.
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(digits, &end, base);
  if (*end != 0 || errno != 0 || value > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Library names compare without case and without ".dll".
std::string LibraryKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "Setupapi.dll" and "SETUPAPI" both become "setupapi"; a name that is just ".dll" is left
  // alone.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

// Replaces a variable whose name matches without case, keeping the spelling it was first given, so
// a later call wins and no name occurs twice.
void SetVariable(Description* d, const std::string& name, const std::string& value) {
  for (auto& entry : d->environment) {
    if (SameName(entry.first, name)) {
      entry.second = value;
      return;
    }
  }
  d->environment.emplace_back(name, value);
}

void SetDrive(Description* d, char letter, const std::string& dir) {
  std::string host = dir;
  // With the root /srv/machine, "C" becomes /srv/machine/C while /srv/data stays as it is. d->root
  // must therefore be set before the first call.
  if (host.empty() || host[0] != '/') host = d->root + "/" + host;
  for (auto& entry : d->drives) {
    if (entry.first == letter) {
      entry.second = host;
      return;
    }
  }
  d->drives.emplace_back(letter, host);
}

std::string HostComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "COMPUTER";
  std::string name(host);
  // A host called web01.example.com becomes WEB01; without a dot, find gives npos and the whole
  // name stays.
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.empty() ? "COMPUTER" : name;
}

std::string ChooseRoot() {
  const char* env = std::getenv("KT_MACHINE");
  if (env && *env) return env;
  if (!TheState().applicationRoot.empty()) return TheState().applicationRoot + "/machine";
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/machine";
  return "machine";
}

// A numeric key whose value does not parse matches no branch and leaves the default standing,
// except edition, which is then marked as not reported. The architecture goes back through its own
// pointer, as it ends up as an environment variable and not as a field.
void ApplyWindowsKey(Description* d, const std::string& key, const std::string& value,
                     std::string* architecture) {
  uint32_t number = 0;
  bool isNumber = ParseNumber(value, &number);
  OsVersion& v = d->version;
  if (SameName(key, "major") && isNumber)
    v.major = number;
  else if (SameName(key, "minor") && isNumber)
    v.minor = number;
  else if (SameName(key, "build") && isNumber)
    v.build = number;
  else if (SameName(key, "platformId") && isNumber)
    v.platformId = number;
  else if (SameName(key, "suiteMask") && isNumber)
    v.suiteMask = number;
  else if (SameName(key, "servicePack"))
    v.servicePack = value;
  else if (SameName(key, "edition")) {
    d->hasEdition = isNumber;
    if (isNumber) d->edition = number;
  } else if (SameName(key, "codePage") && isNumber)
    d->codePage = number;
  else if (SameName(key, "architecture"))
    *architecture = value;
  else if (SameName(key, "productType")) {
    if (isNumber)
      v.productType = number;
    else if (SameName(value, "workstation"))
      v.productType = 1;
    else if (SameName(value, "domaincontroller"))
      v.productType = 2;
    else if (SameName(value, "server"))
      v.productType = 3;
  }
}

void Load() {
  Description d;
  d.root = ChooseRoot();
  const char* env = std::getenv("KT_MACHINE");
  // Repeats the first two choices of ChooseRoot, so the two must change together.
  d.provisional = !(env && *env) && TheState().applicationRoot.empty();
  d.name = HostComputerName();
  d.version = OsVersion{6, 1, 7601, 2, "Service Pack 1", 0, 3};
  d.hasEdition = true;
  d.edition = 7;  // Server Standard (full installation)
  d.codePage = 1252;
  std::string architecture = "AMD64";
  // Kept apart until the whole file is read: the built-in variables depend on values such as the
  // version, and must be set first for these to override them.
  std::vector<std::pair<std::string, std::string>> listedEnvironment;
  std::vector<std::pair<char, std::string>> listedDrives;

  std::ifstream in(d.root + "/machine.ini");
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      section = Trim(line.substr(1, line.find(']') - 1));
      continue;
    }
    // Only the first = splits, so a value may hold more of them: A=b=c gives A the value b=c.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (SameName(section, "machine") && SameName(key, "name")) {
      d.name = value;
    } else if (SameName(section, "machine") && SameName(key, "domain")) {
      d.domain = value;
    } else if (SameName(section, "windows")) {
      ApplyWindowsKey(&d, key, value, &architecture);
    } else if (SameName(section, "drives") && key.size() == 1 &&
               std::isalpha(static_cast<unsigned char>(key[0]))) {
      listedDrives.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))),
                                value);
    } else if (SameName(section, "environment") && !key.empty()) {
      listedEnvironment.emplace_back(key, value);
    } else if (SameName(section, "libraries") && !key.empty()) {
      d.libraries.emplace_back(LibraryKey(key), value);
    }
  }

  // Set before the listed drives, so that a listed C replaces it and one is present either way.
  SetDrive(&d, 'C', "C");
  for (const auto& drive : listedDrives) {
    if (drive.first == 'Z') {
      SetDrive(&d, 'Z', "/");
    } else {
      SetDrive(&d, drive.first, drive.second);
    }
  }
  std::sort(d.drives.begin(), d.drives.end());

  // With major=5 the profile is under C:\Documents and Settings and ProgramData is not set.
  const bool profilesUnderUsers = d.version.major >= 6;
  SetVariable(&d, "PROCESSOR_ARCHITECTURE", architecture);
  SetVariable(&d, "SYSTEMROOT", "C:\\Windows");
  SetVariable(&d, "windir", "C:\\Windows");
  SetVariable(&d, "SystemDrive", "C:");
  SetVariable(&d, "COMPUTERNAME", d.name);
  SetVariable(&d, "USERPROFILE",
              profilesUnderUsers ? "C:\\Users\\Administrator"
                                 : "C:\\Documents and Settings\\Administrator");
  if (profilesUnderUsers) SetVariable(&d, "ProgramData", "C:\\ProgramData");
  SetVariable(&d, "ProgramFiles", "C:\\Program Files");
  SetVariable(&d, "TEMP", "C:\\Windows\\Temp");
  SetVariable(&d, "TMP", "C:\\Windows\\Temp");
  // Last, so the file's values win. An empty value is stored, not dropped, because
  // GetEnvironmentVariable needs the entry to hide a host variable of that name.
  for (const auto& var : listedEnvironment) SetVariable(&d, var.first, var.second);

  TheState().machine = std::move(d);
  TheState().loaded = true;
}

// The caller must hold the mutex for as long as it uses the reference, as a reload replaces what
// it refers to.
const Description& Current() {
  if (!TheState().loaded) {
    try {
      Load();
    } catch (...) {
      // Out of memory: keep what was known before; the next call retries.
    }
  }
  return TheState().machine;
}

// One value of /proc/meminfo in bytes.
bool ReadMemInfo(const char* key, uint64_t* bytes) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return false;
  char name[64];
  unsigned long long kib = 0;
  bool found = false;
  // Lines with no kB unit still count as 2, since that literal comes after both conversions; the
  // next %63s then skips the line break.
  while (std::fscanf(f, "%63s %llu kB", name, &kib) == 2) {
    size_t length = std::strlen(key);
    if (std::strncmp(name, key, length) == 0 && name[length] == ':' && name[length + 1] == 0) {
      *bytes = static_cast<uint64_t>(kib) * 1024;
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

void SetApplicationRoot(const std::string& hostPath) {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  std::string& root = TheState().applicationRoot;
  root = hostPath;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  TheState().loaded = false;
  VolumeFilesWritten();
}

std::string MachineRoot() {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return Current().root;
}

bool MachineRootIsProvisional() {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return Current().provisional;
}

void ReloadMachine() {
  {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    TheState().loaded = false;
    Current();
  }
  VolumeFilesWritten();
  // The disks' device names follow the description (they read it, so
  // outside the lock).
  RegisterDiskDevices();
  RescanDevices();
  RegisterMountPointManager();
  RemountNtfsImages();
}

bool GetComputerName(std::string* name) {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  if (Current().name.empty()) return false;
  *name = Current().name;
  return true;
}

std::string GetDomainName() {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return Current().domain;
}

OsVersion GetVersion() {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return Current().version;
}

bool GetProductInfo(uint32_t* edition) {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  const Description& d = Current();
  if (d.version.platformId != 2 || d.version.major < 6 || !d.hasEdition) return false;
  *edition = d.edition;
  return true;
}

uint32_t AnsiCodePage() {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return Current().codePage;
}

std::vector<std::pair<char, std::string>> Drives() {
  std::lock_guard<std::mutex> lock(TheState().mutex);
  return Current().drives;
}

bool DriveDirectory(char letter, std::string* hostDir) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Answered without the table, so Z works even where Drives does not list it.
  if (upper == 'Z') {
    *hostDir = "/";
    return true;
  }
  std::lock_guard<std::mutex> lock(TheState().mutex);
  for (const auto& drive : Current().drives) {
    if (drive.first == upper) {
      *hostDir = drive.second;
      return true;
    }
  }
  return false;
}

bool GetEnvironmentVariable(const std::string& name, std::string* value) {
  {
    std::lock_guard<std::mutex> lock(TheState().mutex);
    for (const auto& var : Current().environment) {
      if (SameName(var.first, name)) {
        // Returning here, rather than falling through, is what hides the host's variable.
        if (var.second.empty()) return false;
        *value = var.second;
        return true;
      }
    }
  }
  // The host lookup respects case, unlike the one above; an empty host variable counts as unset.
  const char* host = std::getenv(name.c_str());
  if (!host || !*host) return false;
  *value = host;
  return true;
}

// Load always sets both variables, so the fixed path is reached when machine.ini empties both.
std::string WindowsDirectory() {
  std::string dir;
  if (GetEnvironmentVariable("SYSTEMROOT", &dir) || GetEnvironmentVariable("windir", &dir))
    return dir;
  return "C:\\Windows";
}

std::string SystemDirectory() { return WindowsDirectory() + "\\system32"; }

std::string TempPath() {
  std::string dir;
  if (!GetEnvironmentVariable("TMP", &dir) && !GetEnvironmentVariable("TEMP", &dir) &&
      !GetEnvironmentVariable("USERPROFILE", &dir))
    dir = WindowsDirectory();
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

std::string ExpandEnvironmentStrings(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('%', at);
    const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, open - at);
    std::string value;
    if (close > open + 1 &&
        GetEnvironmentVariable(text.substr(open + 1, close - open - 1), &value)) {
      out += value;
      at = close + 1;
    } else {
      // The second sign is not consumed, as it may open a name: in 50%%TEMP% the first pair is
      // empty, so 50% is copied and the scan resumes at the sign before TEMP.
      out.append(text, open, close - open);
      at = close;
    }
  }
  return out;
}

bool LibraryAbsent(const std::string& library) {
  const std::string key = LibraryKey(library);
  std::lock_guard<std::mutex> lock(TheState().mutex);
  for (const auto& entry : Current().libraries)
    if (entry.first == key && SameName(entry.second, "absent")) return true;
  return false;
}

bool EntryPointAbsent(const std::string& library, const std::string& entryPoint) {
  const std::string key = LibraryKey(library);
  std::lock_guard<std::mutex> lock(TheState().mutex);
  for (const auto& entry : Current().libraries) {
    if (entry.first != key) continue;
    size_t start = 0;
    // Entry points are matched with case, after blanks around them are cut. The last piece ends at
    // the value's size, which puts start past it and ends the loop: for "A, B" start runs 0, 2, 5.
    while (start <= entry.second.size()) {
      size_t comma = entry.second.find(',', start);
      if (comma == std::string::npos) comma = entry.second.size();
      if (Trim(entry.second.substr(start, comma - start)) == entryPoint) return true;
      start = comma + 1;
    }
  }
  return false;
}

bool GetMemoryStatus(uint64_t* total, uint64_t* available) {
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // totalram and the other counts are in units of mem_unit bytes; a 0 there is taken as 1.
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  uint64_t totalBytes = static_cast<uint64_t>(info.totalram) * unit;
  uint64_t availableBytes = 0;
  // MemAvailable also counts cache the kernel can reclaim, so it is preferred; free plus buffer
  // memory is the rougher fallback.
  if (!ReadMemInfo("MemAvailable", &availableBytes))
    availableBytes = (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
  if (total) *total = totalBytes;
  if (available) *available = availableBytes;
  return true;
}

bool GetProcessWorkingSet(uint64_t* bytes) {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) {
    SetLastErrorFromErrno();
    return false;
  }
  unsigned long long size = 0, resident = 0;
  // statm counts pages, the second field being the resident ones: 500 pages of 4096 bytes give
  // 2048000.
  int fields = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (fields != 2) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  *bytes = static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return true;
}

}  // namespace platform
