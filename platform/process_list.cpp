#include "platform/process_list.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The executable's file name; empty for a process without one (a kernel
// thread).
std::string ImageOf(const std::string& pidDir) {
  char target[4096];
  ssize_t n = readlink((pidDir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = 0;
    std::string path = target;
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return BaseName(path);
  }
  if (errno == ENOENT) return std::string();
  // Without access to the executable: the program its command line names,
  // else the kernel's (possibly shortened) name.
  std::ifstream cmdline(pidDir + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  if (!argv0.empty()) return BaseName(argv0);
  std::ifstream comm(pidDir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Session 0 means "any session" to callers; a host session whose leader is
// outside our PID namespace reads as 0 (getsid), so it gets an id no host
// session has.
constexpr uint32_t kOutsideSession = 0xFFFFFFFFu;

uint32_t SessionId(long hostSession) {
  return hostSession == 0 ? kOutsideSession : static_cast<uint32_t>(hostSession);
}

// State letter and session from /proc/<pid>/stat; false when unreadable
// (the process has gone).
bool ReadStat(const std::string& pidDir, char* state, uint32_t* session) {
  std::ifstream file(pidDir + "/stat");
  std::string text;
  std::getline(file, text);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  long ppid = 0, pgrp = 0, sid = 0;
  if (!(rest >> *state >> ppid >> pgrp >> sid)) return false;
  *session = SessionId(sid);
  return true;
}

bool Matches(const std::string& image, const std::string& wanted) {
  if (image.empty()) return false;
  if (strcasecmp(image.c_str(), wanted.c_str()) == 0) return true;
  const std::string exe = ".exe";
  if (wanted.size() > exe.size() &&
      strcasecmp(wanted.c_str() + wanted.size() - exe.size(), exe.c_str()) == 0)
    return strcasecmp(image.c_str(), wanted.substr(0, wanted.size() - exe.size()).c_str()) == 0;
  return false;
}

}  // namespace

bool FindProcessByName(const std::string& imageName, uint32_t session, uint32_t* pid) {
  if (imageName.empty()) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const pid_t self = getpid();
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    pid_t id = static_cast<pid_t>(std::atoi(entry->d_name));
    if (id == self) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (!Matches(ImageOf(dir), imageName)) continue;
    char state = 0;
    uint32_t processSession = 0;
    // Unreadable: it ended meanwhile.
    if (!ReadStat(dir, &state, &processSession)) continue;
    if (state == 'Z' || state == 'X') continue;
    if (session != 0 && processSession != session) continue;
    if (pid) *pid = static_cast<uint32_t>(id);
    found = true;
    break;
  }
  closedir(proc);
  return found;
}

bool CurrentSessionId(uint32_t* session) {
  pid_t sid = getsid(0);
  if (sid < 0) return false;
  *session = SessionId(sid);
  return true;
}

}  // namespace platform
