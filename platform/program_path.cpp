/*
 * Finds the running executable through the /proc/self/exe link and gives program paths in Windows
 * form, falling back to that link when argv[0] is relative or empty.
 */
#include "platform/program_path.h"

#include <unistd.h>

#include <cctype>
#include <climits>

#include "platform/win_path.h"

namespace platform {

namespace {

bool IsWindowsForm(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return true;
  return path.compare(0, 2, "\\\\") == 0;
}

}  // namespace

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the returned length alone bounds the string built below.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ProgramPathAsWindows(const std::string& argv0) {
  if (IsWindowsForm(argv0)) return argv0;
  if (!argv0.empty() && argv0[0] == '/') return ToWindowsPath(argv0);
  std::string self = ExecutablePath();
  return self.empty() ? std::string() : ToWindowsPath(self);
}

}  // namespace platform
