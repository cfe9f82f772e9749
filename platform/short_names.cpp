/*
 * Keeps 8.3 names as extended attributes of host entries and converts whole paths between their
 * long and short forms. The attribute is chosen for each entry by whether it lies on an NTFS
 * image, so the callers treat both kinds alike. LongPathName asks the file system for each
 * component's name; ShortPathName first runs the path through it and then reads each component's
 * attribute. SetFileShortNameW checks the form of the name and looks for another holder before it
 * writes. No state is held between calls.
 */
#include "platform/short_names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/ntfs_image.h"
#include "platform/types.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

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

// Reads the entry itself, not the target of a link. A missing attribute, an error and a value
// longer than the buffer all give false. The comparison minds case, so "README.TXT" on
// "Readme.txt" counts as a short name. *name may have been changed even when the result is false.
bool ShortNameOf(const std::string& hostPath, std::string* name) {
  char raw[64];  // 8.3 names are 12 characters
  const ssize_t n = lgetxattr(hostPath.c_str(), NameOfStore(hostPath), raw, sizeof raw);
  if (n <= 0) return false;
  name->assign(raw, size_t(n));
  while (!name->empty() && name->back() == '\0') name->pop_back();
  return !name->empty() && *name != LastComponent(hostPath);
}

// Checks only the length, 8 + 1 + 3 bytes at most; the form is the caller's to check with
// IsShortName.
uint32_t SetShortName(const std::string& hostPath, const std::string& name) {
  if (name.empty() || name.size() > 12) return ERROR_INVALID_PARAMETER;
  if (lsetxattr(hostPath.c_str(), NameOfStore(hostPath), name.data(), name.size(), 0) != 0)
    return errno == EEXIST ? uint32_t(ERROR_FILE_EXISTS) : Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

// A size of 0 asks only for the attribute's length. With a DOS name 2 links are reported as 1; the
// test for more than one keeps the result from falling to 0.
uint32_t ReportedLinkCount(const std::string& hostPath, uint32_t hostLinks) {
  if (hostLinks > 1 && IsOnNtfsImage(hostPath) &&
      lgetxattr(hostPath.c_str(), kNtfsName, nullptr, 0) > 0)
    return hostLinks - 1;
  return hostLinks;
}

// Reads the attribute of one entry after another, so the cost grows with the folder. The listing
// is closed on each way out.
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

// Each component is looked up below the part already made long: for "C:\PROGRA~1\a", "C:\PROGRA~1"
// is searched first, and if that reports "Program Files", "C:\Program Files\a" comes next. On an
// error *longPath is left as it was.
uint32_t LongPathName(const std::string& path, std::string* longPath) {
  // The root as written: "X:\", "\\?\X:\", "\\?\Volume{...}\" or none.
  size_t start = 0;
  // The root is copied without a lookup: "\\?\C:\a" gives start 4, then 6, just after the colon.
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
    // "." and ".." are not looked up; search stays null and they are kept as written.
    const uint32_t error = component == "." || component == ".."
                               ? uint32_t(ERROR_SUCCESS)
                               : Files()->FindFirst(out + component, &search, &data);
    if (error != ERROR_SUCCESS) return error;
    // Stays as written when the reported name differs in case alone.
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

namespace platform {
namespace {

const char kDosCharacters[] = "!#$%&'()-@^_`{}~";

// Lengths are in UTF-8 bytes, and bytes from 0x80 up are accepted, so a letter outside ASCII takes
// more than one of the places.
bool DosPart(const std::string& part, size_t most) {
  if (part.empty() || part.size() > most) return false;
  for (unsigned char c : part)
    if (!isalnum(c) && !strchr(kDosCharacters, c) && c < 0x80) return false;
  return true;
}

}  // namespace

// Splits at the first dot. In "A.B.C" the extension would be "B.C", which fails because a dot is
// not an allowed character; "NAME." fails on its empty extension.
bool IsShortName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return DosPart(name, 8);
  return DosPart(name.substr(0, dot), 8) && DosPart(name.substr(dot + 1), 3);
}

uint32_t ShortPathName(const std::string& path, std::string* shortPath) {
  // The entry's own lookup tells a missing file from a missing folder.
  uint32_t attributes = 0;
  uint32_t error = Files()->GetAttributes(path, &attributes);
  if (error != ERROR_SUCCESS) return error;
  std::string longPath;
  // Starting from the long form lets a path that mixes short and long components be handled in one
  // way.
  error = LongPathName(path, &longPath);
  if (error != ERROR_SUCCESS) return error;
  // Rebuilt component by component, each one's short name where it has one.
  std::string out;
  size_t at = 0;
  while (at < longPath.size()) {
    const size_t end = std::min(longPath.find('\\', at), longPath.size());
    const std::string component = longPath.substr(at, end - at);
    std::string host, shortName;
    // The first component, such as "C:", and the empty ones between doubled backslashes are copied
    // unchanged.
    const bool isRoot = at == 0 || component.empty() || component == "." || component == "..";
    // The lookup uses the long prefix, not the short path built so far.
    if (!isRoot && ToHostPath(longPath.substr(0, end), &host) == ERROR_SUCCESS &&
        ShortNameOf(host, &shortName))
      out += shortName;
    else
      out += component;
    if (end < longPath.size()) out += '\\';
    at = end + 1;
  }
  *shortPath = out;
  return ERROR_SUCCESS;
}

// Fails on a bad handle first, then on the name's form, then on another holder. A name equal to
// the entry's own long name, without regard to case, succeeds with nothing written.
BOOL SetFileShortNameW(HANDLE file, const char16_t* shortName) {
  std::string name, host;
  const int fd = HostDescriptor(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!shortName || !Utf16ToUtf8Text(shortName, &name) || !IsShortName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t error = HostPathOfDescriptor(fd, &host);
  if (error == ERROR_SUCCESS) {
    const size_t slash = host.find_last_of('/');
    const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
    const std::string self = host.substr(slash + 1);
    // Finding the entry itself is no conflict, so setting the same short name again is allowed.
    std::string holder;
    // Another entry holding the name, as short or long name, without case.
    if ((FindByShortName(dir, name, &holder) && holder != self) ||
        (FindEntryWithoutCase(dir, name, &holder) && holder != self))
      error = ERROR_ALREADY_EXISTS;
    else if (strcasecmp(name.c_str(), self.c_str()) != 0)
      error = SetShortName(host, name);
  }
  // A name refused by the volume at the write is reported like one found by the search above.
  if (error == ERROR_FILE_EXISTS) error = ERROR_ALREADY_EXISTS;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
