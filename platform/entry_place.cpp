/*
 * Finds the folder that holds the entry a Windows path names, and returns it as an open descriptor
 * with the entry's name, so later calls can work relative to that folder. Below a root other than
 * "/" the way down refuses symbolic links and tries each name as written before ignoring case;
 * with the root "/" the host resolves the path as usual. The last component is never followed and
 * may be absent, which is still a success with exists false.
 */
#include "platform/entry_place.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/host_error.h"
#include "platform/types.h"
#include "platform/win_path.h"
#include "platform/windows_names.h"

namespace platform {
namespace {

// An O_PATH descriptor serves as the base of the *at calls without needing read permission on the
// folder.
const int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A missing folder and a file in a folder's place are the same error to a Windows caller.
uint32_t FolderError(int err) {
  if (err == ENOENT || err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return Win32ErrorFromErrno(err);
}

// One step of the walk: the folder name in at, never a link.
uint32_t OpenStep(int at, std::string* name, int* next) {
  *next = openat(at, name->c_str(), kFolderFlags | O_NOFOLLOW);
  // The exact spelling wins; only when it is missing is another case searched. name then takes the
  // spelling on disk, from which the caller builds the host path.
  if (*next < 0 && errno == ENOENT) {
    std::string found;
    if (!FindEntryWithoutCaseAt(at, *name, &found)) return ERROR_PATH_NOT_FOUND;
    *name = found;
    *next = openat(at, name->c_str(), kFolderFlags | O_NOFOLLOW);
  }
  if (*next >= 0) return ERROR_SUCCESS;
  // Saved because fstatat may overwrite it. ENOTDIR alone does not tell a link from a plain file,
  // so the entry itself is looked at.
  const int err = errno;
  struct stat st;
  if ((err == ENOTDIR || err == ELOOP) &&
      fstatat(at, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ERROR_REPARSE_POINT_ENCOUNTERED;
  return FolderError(err);
}

// Opens components [0, count) below root without following links.
uint32_t OpenBeneath(const std::string& root, const std::vector<std::string>& components,
                     size_t count, int* folder, std::string* folderHost) {
  // Opened without O_NOFOLLOW: the root itself may be a link, only what lies below it may not.
  const int rootFd = open(root.c_str(), kFolderFlags);
  if (rootFd < 0) return FolderError(errno);
  *folderHost = root;
  if (count == 0) {
    *folder = rootFd;
    return ERROR_SUCCESS;
  }
  std::string relative;
  for (size_t i = 0; i < count; ++i) relative += (i ? "/" : "") + components[i];
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fast = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  // ELOOP is final, since the walk would meet the same link. After other errors rootFd stays open
  // as the walk's first folder.
  if (fast >= 0 || errno == ELOOP) {
    close(rootFd);
    if (fast < 0) return ERROR_REPARSE_POINT_ENCOUNTERED;
    *folder = int(fast);
    *folderHost = root + "/" + relative;
    return ERROR_SUCCESS;
  }
  // A name in another case, a missing folder, or a kernel without openat2:
  // the walk finds out which.
  int at = rootFd;
  for (size_t i = 0; i < count; ++i) {
    std::string name = components[i];
    int next = -1;
    const uint32_t error = OpenStep(at, &name, &next);
    // Each step gives up its parent whether it worked or not, so a failed walk leaves no
    // descriptor open.
    close(at);
    if (error != ERROR_SUCCESS) return error;
    at = next;
    *folderHost += "/" + name;
  }
  *folder = at;
  return ERROR_SUCCESS;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string FolderOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

EntryPlace::~EntryPlace() {
  if (folder >= 0) close(folder);
}

// Pass a fresh place: folder is overwritten without closing a former descriptor. After an error
// the other fields may be partly filled.
uint32_t FindEntryPlace(const std::string& windowsPath, EntryUse use, EntryPlace* place) {
  PathPlace where;
  uint32_t error = LocatePath(windowsPath, &where);
  if (error != ERROR_SUCCESS) return error;
  if (use == EntryUse::Create)
    for (const std::string& component : where.components)
      if (!IsCreatableName(component)) return ERROR_INVALID_NAME;
  // "/srv/m/" becomes "/srv/m", while "/" keeps its one slash for the comparison below.
  std::string root = where.hostRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  place->root = root;
  place->followsLinks = root == "/";
  const size_t count = where.components.size();
  // The path is the root itself, so "." lets the fstatat below look at the opened folder.
  if (count == 0) {
    error = OpenBeneath(root, where.components, 0, &place->folder, &place->folderHost);
    place->name = place->written = ".";
    place->host = root;
  } else if (place->followsLinks) {
    // The host's own layout: found as every host path is.
    place->host = HostPathOfPlace(where);
    place->folderHost = FolderOf(place->host);
    place->name = place->host.substr(place->host.find_last_of('/') + 1);
    place->written = where.components.back();
    place->folder = open(place->folderHost.c_str(), kFolderFlags);
    if (place->folder < 0) error = FolderError(errno);
  } else {
    error = OpenBeneath(root, where.components, count - 1, &place->folder, &place->folderHost);
    place->name = place->written = where.components.back();
  }
  if (error != ERROR_SUCCESS) return error;
  place->exists = fstatat(place->folder, place->name.c_str(), &place->st, AT_SYMLINK_NOFOLLOW) == 0;
  if (count > 0 && !place->followsLinks) {
    // errno is still that of the fstatat above; no call may come between them.
    std::string found;
    if (!place->exists && errno == ENOENT &&
        FindEntryWithoutCaseAt(place->folder, place->written, &found)) {
      place->name = found;
      place->exists =
          fstatat(place->folder, place->name.c_str(), &place->st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // Built after the search, so host carries the spelling found on disk.
    place->host = place->folderHost + "/" + place->name;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
