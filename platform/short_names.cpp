#include "platform/short_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/xattr.h>

#include <cerrno>
#include <memory>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

const char kStoreName[] = "user.kt.short_name";
const char kNtfsName[] = "system.ntfs_dos_name";

const char* NameOfStore(const std::string& hostPath) {
  return IsOnNtfsImage(hostPath) ? kNtfsName : kStoreName;
}

std::string LastComponent(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

bool ShortNameOf(const std::string& hostPath, std::string* name) {
  char raw[64];  // 8.3 names are 12 characters
  const ssize_t n = lgetxattr(hostPath.c_str(), NameOfStore(hostPath), raw, sizeof raw);
  if (n <= 0) return false;
  name->assign(raw, size_t(n));
  while (!name->empty() && name->back() == '\0') name->pop_back();
  return !name->empty() && *name != LastComponent(hostPath);
}

uint32_t SetShortName(const std::string& hostPath, const std::string& name) {
  if (name.empty() || name.size() > 12) return ERROR_INVALID_PARAMETER;
  if (lsetxattr(hostPath.c_str(), NameOfStore(hostPath), name.data(), name.size(), 0) != 0)
    return errno == EEXIST ? uint32_t(ERROR_FILE_EXISTS) : Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

uint32_t ReportedLinkCount(const std::string& hostPath, uint32_t hostLinks) {
  if (hostLinks > 1 && IsOnNtfsImage(hostPath) &&
      lgetxattr(hostPath.c_str(), kNtfsName, nullptr, 0) > 0)
    return hostLinks - 1;
  return hostLinks;
}

bool FindByShortName(const std::string& dir, const std::string& name, std::string* found) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  if (!listing) return false;
  while (dirent* entry = readdir(listing.get())) {
    std::string shortName;
    const std::string full = (dir == "/" ? "" : dir) + "/" + entry->d_name;
    if (ShortNameOf(full, &shortName) && strcasecmp(shortName.c_str(), name.c_str()) == 0) {
      *found = entry->d_name;
      return true;
    }
  }
  return false;
}

uint32_t LongPathName(const std::string& path, std::string* longPath) {
  // The root as written: "X:\", "\\?\X:\", "\\?\Volume{...}\" or none.
  size_t start = 0;
  if (path.compare(0, 4, "\\\\?\\") == 0) start = 4;
  if (path.size() >= start + 2 && path[start + 1] == ':')
    start += 2;
  else if (path.compare(start, 6, "Volume") == 0 && path.find('}', start) != std::string::npos)
    start = path.find('}', start) + 1;
  std::string out = path.substr(0, start);
  size_t at = start;
  while (at < path.size()) {
    if (path[at] == '\\' || path[at] == '/') {
      out += path[at++];
      continue;
    }
    const size_t end = std::min(path.find_first_of("\\/", at), path.size());
    const std::string component = path.substr(at, end - at);
    HANDLE search = nullptr;
    WIN32_FIND_DATAW data;
    const uint32_t error = component == "." || component == ".."
                               ? uint32_t(ERROR_SUCCESS)
                               : Files()->FindFirst(out + component, &search, &data);
    if (error != ERROR_SUCCESS) return error;
    std::string name = component;
    if (search) {
      Files()->FindClose(search);
      std::string reported;
      // A component the directory knows only by its 8.3 name gets its long one.
      if (Utf16ToUtf8Text(data.cFileName, &reported) &&
          strcasecmp(reported.c_str(), component.c_str()) != 0)
        name = reported;
    }
    out += name;
    at = end;
  }
  *longPath = out;
  return ERROR_SUCCESS;
}

}  // namespace platform
