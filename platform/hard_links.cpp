/*
 * Lists the names a file has within its drive and creates further hard links. The first search
 * call finds the file on the host, takes its names from a cache kept for each drive, and walks the
 * drive again when the cached names no longer match the file. The names are then copied into a
 * search object behind a handle, from which the following calls take one each, so a later walk
 * does not change a running search. CloseHandle frees that object.
 */
#include "platform/hard_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/entry_place.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/short_names.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// The names of every multiply linked file of one drive, by inode.
struct DriveNames {
  // The device the names were read from. Inode numbers have a meaning only within one device, so a
  // change discards all the names.
  dev_t device = 0;
  std::multimap<ino_t, std::string> names;  // "\dir\f.txt"
};

struct NameCache {
  std::mutex mutex;
  std::map<std::string, DriveNames> drives;  // by host root
};

NameCache& Cache() {
  static NameCache* cache = new NameCache;  // outlives static destructors
  return *cache;
}

// Depth first, staying on the drive's device (mount folders lead elsewhere).
void Walk(const std::string& host, const std::string& name, dev_t device, DriveNames* out) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(host.c_str()), closedir);
  // A folder that cannot be opened is passed over and the walk goes on with the others, so its
  // names are missing from the result.
  if (!listing) return;
  while (dirent* entry = readdir(listing.get())) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    const std::string childHost = host + "/" + child;
    struct stat st;
    // lstat does not follow symbolic links, so a link to a folder is not entered and cannot lead
    // the walk in a circle. An entry that vanished since it was listed is skipped.
    if (lstat(childHost.c_str(), &st) != 0 || st.st_dev != device) continue;
    // The walk starts with an empty name, so an entry "dir" of the root becomes "\dir" and a file
    // in it "\dir\f.txt".
    const std::string childName = name + "\\" + child;
    if (S_ISDIR(st.st_mode))
      Walk(childHost, childName, device, out);
    else if (ReportedLinkCount(childHost, uint32_t(st.st_nlink)) > 1)
      out->names.emplace(st.st_ino, childName);
  }
}

// Whether the cached names are still those of the file.
bool Current(const DriveNames& drive, const std::string& root, const struct stat& st,
             uint32_t links) {
  // Both tests are needed. With three links and two cached names the count shows a name was added;
  // when one name was removed and another made, the count still agrees but the lstat of the
  // removed name fails.
  auto range = drive.names.equal_range(st.st_ino);
  uint32_t count = 0;
  for (auto it = range.first; it != range.second; ++it, ++count) {
    std::string host = root;
    for (char c : it->second) host += c == '\\' ? '/' : c;
    struct stat seen;
    if (lstat(host.c_str(), &seen) != 0 || seen.st_ino != st.st_ino) return false;
  }
  return count == links;
}

// Cuts the root off and turns the slashes round: root "/m/c" and host "/m/c/dir/f.txt" give
// "\dir\f.txt". The slash right after the root is skipped because name already starts with one;
// with the root "/" there is none to skip.
std::string RelativeName(const std::string& root, const std::string& host) {
  std::string name = "\\";
  for (size_t i = root.size(); i < host.size(); ++i)
    if (!(i == root.size() && host[i] == '/')) name += host[i] == '/' ? '\\' : host[i];
  return name;
}

class LinkNameSearch : public HandleObject {
 public:
  explicit LinkNameSearch(std::vector<std::string> names)
      : HandleObject(HandleKind::LinkNameSearch), names_(std::move(names)) {}
  std::vector<std::string> names_;
  // Index of the name the next call hands out.
  size_t next_ = 0;
};

BOOL Fail(uint32_t error) {
  SetLastError(error);
  return FALSE;
}

bool HostOf(const char16_t* path, std::string* host, PathPlace* place) {
  std::string text;
  if (!path || !Utf16ToUtf8Text(path, &text)) return Fail(ERROR_INVALID_NAME);
  uint32_t error = LocatePath(text, place);
  if (error == ERROR_SUCCESS) error = ToHostPath(text, host);
  if (error != ERROR_SUCCESS) return Fail(error);
  return true;
}

}  // namespace

HANDLE FindFirstFileNameW(const char16_t* fileName, uint32_t, uint32_t* length,
                          char16_t* linkName) {
  std::string host;
  PathPlace place;
  if (!length || !HostOf(fileName, &host, &place)) {
    // HostOf has set the error itself when it failed, so only the missing length is reported here.
    if (!length) SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::string root = place.hostRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::string> names;
  const uint32_t links = ReportedLinkCount(host, uint32_t(st.st_nlink));
  // A file with one link has just the name it was asked by, which saves the walk. Folders go this
  // way too, since their link count can include their subfolders.
  if (links <= 1 || S_ISDIR(st.st_mode)) {
    names.push_back(RelativeName(root, host));
  } else {
    NameCache& cache = Cache();
    // Held through the walk and the copying, because drive refers into the shared cache.
    std::lock_guard<std::mutex> lock(cache.mutex);
    DriveNames& drive = cache.drives[root];
    if (drive.device != st.st_dev || !Current(drive, root, st, links)) {
      drive = DriveNames();
      drive.device = st.st_dev;
      Walk(root, "", st.st_dev, &drive);
    }
    auto range = drive.names.equal_range(st.st_ino);
    for (auto it = range.first; it != range.second; ++it) names.push_back(it->second);
    // The walk may have missed the file, for example in a folder it could not open. The list must
    // not stay empty, as names[0] is read next.
    if (names.empty()) names.push_back(RelativeName(root, host));
  }
  // The first name is written before the search object exists, so a buffer that is too short
  // leaves no handle to close.
  if (!PutUtf16Text(names[0], linkName, length)) {
    SetLastError(ERROR_MORE_DATA);
    return INVALID_HANDLE_VALUE;
  }
  LinkNameSearch* search = new LinkNameSearch(std::move(names));
  search->next_ = 1;
  return AddHandle(search);
}

BOOL FindNextFileNameW(HANDLE handle, uint32_t* length, char16_t* linkName) {
  auto* search = static_cast<LinkNameSearch*>(FindHandle(handle, HandleKind::LinkNameSearch));
  if (!search || !length) return Fail(ERROR_INVALID_HANDLE);
  if (search->next_ >= search->names_.size()) return Fail(ERROR_HANDLE_EOF);
  // The index moves only after the name was written, so a caller told ERROR_MORE_DATA can ask
  // again with a larger buffer and get the same name.
  if (!PutUtf16Text(search->names_[search->next_], linkName, length)) return Fail(ERROR_MORE_DATA);
  ++search->next_;
  return TRUE;
}

BOOL CreateHardLinkW(const char16_t* fileName, const char16_t* existingFileName, const void*) {
  std::string linkText, existingText;
  if (!fileName || !Utf16ToUtf8Text(fileName, &linkText) || !existingFileName ||
      !Utf16ToUtf8Text(existingFileName, &existingText))
    return Fail(ERROR_INVALID_NAME);
  EntryPlace link, existing;
  uint32_t error = FindEntryPlace(linkText, EntryUse::Create, &link);
  if (error == ERROR_SUCCESS) error = FindEntryPlace(existingText, EntryUse::Change, &existing);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (link.root != existing.root) return Fail(ERROR_NOT_SAME_DEVICE);
  if (!existing.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(existing.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // With flags 0 a symbolic link as the existing name is not followed: the new name belongs to the
  // link itself.
  if (linkat(existing.folder, existing.name.c_str(), link.folder, link.name.c_str(), 0) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
    return Fail(Win32ErrorFromErrno(errno));
  }
  return TRUE;
}

}  // namespace platform
