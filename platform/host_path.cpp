/*
 * Maps paths between the host tree and drive Z: by text work alone, without checking that anything
 * exists. ProgramPathAsWindows applies that mapping to argv[0] and falls back on /proc/self/exe
 * when the name does not say where the program lies. An empty string signals failure throughout.
 */
#include "platform/host_path.h"

#include <unistd.h>

#include <cctype>
#include <climits>

namespace platform {

namespace {

bool IsWindowsForm(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return true;
  return path.compare(0, 2, "\\\\") == 0;
}

}  // namespace

std::string HostToWindowsPath(const std::string& hostPath) {
  if (hostPath.empty() || hostPath[0] != '/') return std::string();
  std::string out = "Z:";
  bool lastSep = false;
  for (char c : hostPath) {
    bool sep = c == '/';
    if (sep && lastSep) continue;  // "a//b" is "a/b"
    out += sep ? '\\' : c;
    lastSep = sep;
  }
  // "/a//b/" has become "Z:\a\b\" here and loses its last separator; "Z:\" has length 3 and keeps
  // it.
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

std::string WindowsToHostPath(const std::string& windowsPath) {
  if (windowsPath.size() < 2 || (windowsPath[0] != 'Z' && windowsPath[0] != 'z') ||
      windowsPath[1] != ':')
    return std::string();
  std::string out = "/";
  for (size_t i = 2; i < windowsPath.size(); ++i) {
    char c = windowsPath[i] == '\\' ? '/' : windowsPath[i];
    // out starts as "/", so the separator after "Z:" is dropped here as well.
    if (c == '/' && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  // readlink adds no terminator, so the length has to bound the text.
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ProgramPathAsWindows(const std::string& argv0) {
  if (IsWindowsForm(argv0)) return argv0;
  if (!argv0.empty() && argv0[0] == '/') return HostToWindowsPath(argv0);
  return HostToWindowsPath(ExecutablePath());
}

}  // namespace platform
