#include "platform/process_list.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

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
    return path.substr(path.find_last_of('/') + 1);
  }
  // Without access to the executable, the kernel's (shortened) name.
  std::ifstream comm(pidDir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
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

bool FindProcessByName(const std::string& imageName, uint32_t* pid) {
  if (imageName.empty()) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const pid_t self = getpid();
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    pid_t id = static_cast<pid_t>(std::atoi(entry->d_name));
    if (id == self) continue;
    if (Matches(ImageOf(std::string("/proc/") + entry->d_name), imageName)) {
      if (pid) *pid = static_cast<uint32_t>(id);
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace platform
