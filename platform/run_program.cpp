/*
 * Finds a host tool, runs it to its end with posix_spawn, and inspects mount folders. RunProgram
 * takes the full path from FindProgram, so the spawn itself searches nothing. IsMountPoint
 * compares text, so a folder reached through links must go through RealDir first.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/host_error.h"
#include "platform/types.h"

extern char** environ;

namespace platform {
namespace {

// A mount point of /proc/self/mountinfo has its blanks and backslashes
// written as octal escapes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      // "/mnt/my\040disk" becomes "/mnt/my disk": three octal digits make one byte.
      out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    // An empty entry, as in "/bin::/sbin", is passed over; it would otherwise look for the tool in
    // the root folder.
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::string();
}

uint32_t RunProgram(const std::vector<std::string>& args) {
  const std::string program = FindProgram(args[0]);
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  copy[0] = program;
  // argv points into the strings of copy, so copy must stay unchanged until the spawn is done.
  for (std::string& arg : copy) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Win32ErrorFromErrno(err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; trying again keeps the child from being left unreaped.
    if (errno != EINTR) return Win32ErrorFromErrno(errno);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ERROR_SUCCESS : ERROR_NOT_READY;
}

bool IsMountPoint(const std::string& realDir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string id, parent, device, root, point;
  std::string rest;
  while (in >> id >> parent >> device >> root >> point) {
    // The number of remaining fields varies, so the rest is dropped as a line and the next round
    // starts at an id.
    std::getline(in, rest);
    if (Unescape(point) == realDir) return true;
  }
  return false;
}

std::string RealDir(const std::string& dir) {
  char real[PATH_MAX];
  return realpath(dir.c_str(), real) ? std::string(real) : dir;
}

}  // namespace platform
