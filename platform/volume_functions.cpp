/*
 * Lists volumes and their mount points, names the volume behind a path, and mounts or unmounts
 * volumes. The functions ending in W take UTF-16 text and work through UTF-8 cores, whose error
 * codes Result turns into FALSE and the thread's last error. The cores resolve paths with
 * LocatePath and find volumes in the volume table by GUID or letter; mounting and unmounting add
 * or remove entries of the mount database. A search takes its whole list of names when it starts
 * and keeps it behind a handle, so mounts made later do not alter a search under way.
 */
#include "platform/volume_functions.h"

#include <strings.h>
#include <sys/stat.h>
#include <utf8.h>

#include <cctype>
#include <filesystem>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/mount_database.h"
#include "platform/mount_links.h"
#include "platform/utf16_text.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// The names a volume or mount-point search hands out, one per call.
class NameSearch : public HandleObject {
 public:
  explicit NameSearch(std::vector<std::string> names)
      : HandleObject(HandleKind::NameSearch), names_(std::move(names)) {}
  bool Next(std::string* name) {
    if (next_ >= names_.size()) return false;
    *name = names_[next_++];
    return true;
  }

 private:
  std::vector<std::string> names_;
  size_t next_ = 0;
};

// Success leaves the thread's last error as it was.
BOOL Result(uint32_t error) {
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

// text with its NUL into out of size units; ERROR_FILENAME_EXCED_RANGE
// (206) as Windows when it does not fit.
uint32_t PutWide(const std::string& text, char16_t* out, uint32_t size) {
  std::u16string wide;
  try {
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(wide));
  } catch (const utf8::exception&) {
    return ERROR_INVALID_NAME;
  }
  // The terminator needs a unit of its own: a name of 49 units fits a buffer of 50 but not one of
  // 49. A null buffer counts as too small, and nothing is written on failure.
  if (!out || wide.size() + 1 > size) return 206;
  wide.copy(out, wide.size());
  out[wide.size()] = u'\0';
  return ERROR_SUCCESS;
}

bool EndsInBackslash(const std::string& text) { return !text.empty() && text.back() == '\\'; }

// The volume a volume name ("\\?\Volume{...}\") names exactly.
bool VolumeOfName(const std::string& name, MachineVolume* volume) {
  // The size test comes first so that the index of the closing brace is in range. The opening
  // brace is at index 10, so leaving out the first 10 characters and the final backslash keeps the
  // GUID with its braces: a name of 49 characters gives the 38 from index 10.
  if (name.size() < 12 || strncasecmp(name.c_str(), "\\\\?\\Volume{", 11) != 0 ||
      !EndsInBackslash(name) || name[name.size() - 2] != '}')
    return false;
  return FindVolumeByGuid(name.substr(10, name.size() - 11), volume);
}

// The volume at a mount path that names a volume's root.
uint32_t RootVolume(const std::string& mountPath, PathPlace* place, MachineVolume* volume) {
  uint32_t error = LocatePath(mountPath, place);
  // A volume without its medium still has a root to identify, so ERROR_NOT_READY passes; this
  // relies on LocatePath having filled in the place by then.
  if (error != ERROR_SUCCESS && error != ERROR_NOT_READY) return error;
  // Components left over mean that the path names something below a volume's root, not the root
  // itself.
  if (!place->components.empty()) return ERROR_NOT_A_REPARSE_POINT;
  std::string guid = place->volumeGuid;
  // A place may be known by its letter alone; the volume table then supplies the GUID.
  if (guid.empty() && place->letter) {
    MachineVolume byLetter;
    if (FindVolumeByLetter(place->letter, &byLetter)) guid = byLetter.guid;
  }
  if (guid.empty() || !FindVolumeByGuid(guid, volume)) return ERROR_PATH_NOT_FOUND;
  return ERROR_SUCCESS;
}

// An empty list gives no handle but ERROR_NO_MORE_FILES. The search belongs to this function until
// AddHandle takes it, so both failure paths must delete it.
HANDLE StartSearch(std::vector<std::string> names, char16_t* out, uint32_t size) {
  NameSearch* search = new NameSearch(std::move(names));
  std::string first;
  if (!search->Next(&first)) {
    delete search;
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  uint32_t error = PutWide(first, out, size);
  if (error != ERROR_SUCCESS) {
    delete search;
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return AddHandle(search);
}

BOOL NextName(HANDLE handle, char16_t* out, uint32_t size) {
  // The kind given to FindHandle is what makes the cast valid. Volume searches and mount-point
  // searches share that kind, so the Next and Close functions of one also accept a handle of the
  // other.
  NameSearch* search = static_cast<NameSearch*>(FindHandle(handle, HandleKind::NameSearch));
  if (!search) return Result(ERROR_INVALID_HANDLE);
  std::string name;
  if (!search->Next(&name)) return Result(ERROR_NO_MORE_FILES);
  return Result(PutWide(name, out, size));
}

BOOL CloseSearch(HANDLE handle) {
  if (!FindHandle(handle, HandleKind::NameSearch)) return Result(ERROR_INVALID_HANDLE);
  return CloseHandle(handle) ? TRUE : FALSE;
}

}  // namespace

// Expects an upper-case letter, as SetVolumeMountPoint passes it: Z is compared as it stands and
// counts as taken without a look-up. Withdrawing a machine.ini letter frees it only if no volume
// of the table is found under it.
bool LetterInUse(char letter) {
  std::string dir;
  MachineVolume volume;
  // A machine.ini letter the mount manager withdrew is free again.
  return letter == 'Z' || (DriveDirectory(letter, &dir) && !LetterWithdrawn(letter)) ||
         FindVolumeByLetter(letter, &volume);
}

// The letter is tested before the volume, so a volume that already has a letter and asks for an
// occupied one gets ERROR_DIR_NOT_EMPTY. Host and folder stay empty in the entry, which is also
// how DeleteVolumeMountPoint asks for a letter's removal.
uint32_t MountOnLetter(char letter, const MachineVolume& volume) {
  if (LetterInUse(letter)) return ERROR_DIR_NOT_EMPTY;
  if (volume.letter) return ERROR_INVALID_PARAMETER;
  MountEntry entry;
  entry.volume = volume.guid;
  entry.letter = letter;
  return AddMountEntry(entry);
}

namespace {

uint32_t MountOnFolder(const std::string& mountPath, const MachineVolume& volume) {
  PathPlace place;
  uint32_t error = LocatePath(mountPath, &place);
  // Unlike in RootVolume, ERROR_NOT_READY is not let through: the folder itself has to be read
  // below to see that it exists and is empty.
  if (error != ERROR_SUCCESS) return error;
  if (place.components.empty()) return ERROR_DIR_NOT_EMPTY;  // a root, or a mount already
  std::string host = place.volumeGuid;
  if (host.empty() && !(place.letter && VolumeGuid(place.letter, &host)))
    return ERROR_INVALID_PARAMETER;  // no volume holds the folder
  // A volume cannot hold itself, nor a volume reached through it.
  std::string reached = host;
  // Climbs from the host volume to the volume whose folder it is mounted on, and so on up. With D:
  // mounted in a folder of C:, mounting C: in a folder of D: starts at D:, reaches C: and is
  // refused. The bound of 32 steps ends the walk should the entries form a ring.
  for (int depth = 0; depth < 32 && !reached.empty(); ++depth) {
    if (strcasecmp(reached.c_str(), volume.guid.c_str()) == 0) return ERROR_INVALID_PARAMETER;
    std::string parent;
    for (const MountEntry& m : MountEntries())
      if (!m.letter && strcasecmp(m.volume.c_str(), reached.c_str()) == 0) parent = m.host;
    reached = parent;
  }
  std::string hostDir = place.hostRoot;
  std::string folder;
  // The host path takes the spelling found on disk, while the entry keeps the caller's: "MNT" for
  // an existing "Mnt" checks ".../Mnt" and records "MNT\". A component that is not found is added
  // as given and left to the directory test.
  for (const std::string& component : place.components) {
    std::string found;
    hostDir += "/" + (FindEntryWithoutCase(hostDir, component, &found) ? found : component);
    folder += component + "\\";
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(hostDir, ec)) return ERROR_PATH_NOT_FOUND;
  // A folder that cannot be read counts as not empty, so nothing is mounted over contents that
  // could not be checked.
  if (!std::filesystem::is_empty(hostDir, ec) || ec) return ERROR_DIR_NOT_EMPTY;
  MountEntry entry;
  entry.volume = volume.guid;
  entry.letter = 0;
  entry.host = host;
  entry.folder = folder;
  return AddMountEntry(entry);
}

}  // namespace

std::vector<std::string> VolumeNames() {
  std::vector<std::string> names;
  // A volume whose GUID link was deleted has no name to list.
  for (const MachineVolume& volume : MachineVolumes())
    if (!volume.guid.empty()) names.push_back(VolumeName(volume));
  return names;
}

uint32_t VolumePathName(const std::string& path, std::string* mountPath) {
  PathPlace place;
  uint32_t error = LocatePath(path, &place);
  // Only the mount path is wanted, which needs no medium, so ERROR_NOT_READY counts as success.
  if (error != ERROR_SUCCESS && error != ERROR_NOT_READY) return error;
  *mountPath = place.mountPath;
  return ERROR_SUCCESS;
}

uint32_t VolumeNameForMountPoint(const std::string& mountPath, std::string* name) {
  if (!EndsInBackslash(mountPath)) return ERROR_INVALID_PARAMETER;
  PathPlace place;
  MachineVolume volume;
  uint32_t error = RootVolume(mountPath, &place, &volume);
  // A network drive is no local volume: it has no volume GUID name.
  if (error == ERROR_SUCCESS && volume.driveType == DRIVE_REMOTE) error = ERROR_INVALID_PARAMETER;
  if (error == ERROR_SUCCESS) *name = VolumeName(volume);
  return error;
}

uint32_t VolumeMountPointsOn(const std::string& volumeName, std::vector<std::string>* folders) {
  folders->clear();
  MachineVolume volume;
  if (!VolumeOfName(volumeName, &volume)) return ERROR_INVALID_PARAMETER;
  // Matching on the host picks the mounts that lie on this volume, not the places where this
  // volume is itself mounted. Letter entries sit on no folder and are passed over.
  for (const MountEntry& m : MountEntries())
    if (!m.letter && strcasecmp(m.host.c_str(), volume.guid.c_str()) == 0)
      folders->push_back(m.folder);
  return ERROR_SUCCESS;
}

uint32_t SetVolumeMountPoint(const std::string& mountPath, const std::string& volumeName) {
  MachineVolume volume;
  if (!VolumeOfName(volumeName, &volume) || !EndsInBackslash(mountPath))
    return ERROR_INVALID_PARAMETER;
  // The final backslash is already checked, so three characters with a letter and a colon are a
  // drive root: "d:\" mounts on letter D, while "D:\Mnt\" goes on as a folder.
  if (mountPath.size() == 3 && std::isalpha(static_cast<unsigned char>(mountPath[0])) &&
      mountPath[1] == ':')
    return MountOnLetter(static_cast<char>(std::toupper(static_cast<unsigned char>(mountPath[0]))),
                         volume);
  return MountOnFolder(mountPath, volume);
}

uint32_t DeleteVolumeMountPoint(const std::string& mountPath) {
  if (!EndsInBackslash(mountPath)) return ERROR_INVALID_PARAMETER;
  if (mountPath.size() == 3 && std::isalpha(static_cast<unsigned char>(mountPath[0])) &&
      mountPath[1] == ':')
    return RemoveMountEntry(
        static_cast<char>(std::toupper(static_cast<unsigned char>(mountPath[0]))), std::string(),
        std::string());
  PathPlace place;
  uint32_t error = LocatePath(mountPath, &place);
  // A folder mount can be removed while the medium of its volume is out.
  if (error != ERROR_SUCCESS && error != ERROR_NOT_READY) return error;
  // No components may be left, so that the path ends at a volume's root, and that root must have
  // been reached through a folder mount, whose host and folder identify the entry to remove. A
  // plain folder fails the first test, a root reached without a folder mount the second.
  if (!place.components.empty() || place.viaHost.empty()) return ERROR_NOT_A_REPARSE_POINT;
  return RemoveMountEntry(0, place.viaHost, place.viaFolder);
}

// Any failure gives DRIVE_NO_ROOT_DIR, so a folder with nothing mounted on it answers like a drive
// that does not exist.
uint32_t DriveType(const std::string& rootPath) {
  PathPlace place;
  MachineVolume volume;
  uint32_t error = RootVolume(rootPath, &place, &volume);
  return error == ERROR_SUCCESS ? volume.driveType : uint32_t(DRIVE_NO_ROOT_DIR);
}

HANDLE FindFirstVolumeW(char16_t* name, uint32_t size) {
  return StartSearch(VolumeNames(), name, size);
}

BOOL FindNextVolumeW(HANDLE search, char16_t* name, uint32_t size) {
  return NextName(search, name, size);
}

BOOL FindVolumeClose(HANDLE search) { return CloseSearch(search); }

// A volume without mount points fails with ERROR_NO_MORE_FILES from StartSearch, while a name that
// matches no volume gives ERROR_INVALID_PARAMETER.
HANDLE FindFirstVolumeMountPointW(const char16_t* volume, char16_t* mountPoint, uint32_t size) {
  std::string name;
  std::vector<std::string> folders;
  uint32_t error = Utf16ToUtf8Text(volume, &name) ? VolumeMountPointsOn(name, &folders)
                                                  : uint32_t(ERROR_INVALID_NAME);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return StartSearch(std::move(folders), mountPoint, size);
}

BOOL FindNextVolumeMountPointW(HANDLE search, char16_t* mountPoint, uint32_t size) {
  return NextName(search, mountPoint, size);
}

BOOL FindVolumeMountPointClose(HANDLE search) { return CloseSearch(search); }

BOOL GetVolumeNameForVolumeMountPointW(const char16_t* mountPoint, char16_t* name, uint32_t size) {
  std::string path, volume;
  if (!Utf16ToUtf8Text(mountPoint, &path)) return Result(ERROR_INVALID_NAME);
  uint32_t error = VolumeNameForMountPoint(path, &volume);
  return Result(error == ERROR_SUCCESS ? PutWide(volume, name, size) : error);
}

BOOL GetVolumePathNameW(const char16_t* path, char16_t* mountPath, uint32_t size) {
  std::string narrow, mount;
  if (!Utf16ToUtf8Text(path, &narrow)) return Result(ERROR_INVALID_NAME);
  uint32_t error = VolumePathName(narrow, &mount);
  return Result(error == ERROR_SUCCESS ? PutWide(mount, mountPath, size) : error);
}

BOOL SetVolumeMountPointW(const char16_t* mountPoint, const char16_t* volume) {
  std::string path, name;
  if (!Utf16ToUtf8Text(mountPoint, &path) || !Utf16ToUtf8Text(volume, &name))
    return Result(ERROR_INVALID_NAME);
  return Result(SetVolumeMountPoint(path, name));
}

BOOL DeleteVolumeMountPointW(const char16_t* mountPoint) {
  std::string path;
  if (!Utf16ToUtf8Text(mountPoint, &path)) return Result(ERROR_INVALID_NAME);
  return Result(DeleteVolumeMountPoint(path));
}

BOOL GetVolumePathNamesForVolumeNameW(const char16_t* volume, char16_t* names, uint32_t size,
                                      uint32_t* needed) {
  std::string name;
  MachineVolume v;
  if (!Utf16ToUtf8Text(volume, &name)) return Result(ERROR_INVALID_NAME);
  if (!VolumeOfName(name, &v)) return Result(ERROR_INVALID_NAME);
  std::vector<std::string> paths;
  VolumeMountPaths(v, &paths);
  std::u16string list;
  // Each path ends in a NUL and one more ends the list: "C:\" and "D:\Mnt\" take 4 + 8 + 1 = 13
  // units.
  for (const std::string& path : paths) {
    utf8::utf8to16(path.begin(), path.end(), std::back_inserter(list));
    list += u'\0';
  }
  list += u'\0';
  if (paths.empty()) list.resize(1);  // Windows: one NUL for none
  // Set before the size test, so that a call with a null buffer learns the size it needs along
  // with ERROR_MORE_DATA.
  if (needed) *needed = static_cast<uint32_t>(list.size());
  if (!names || list.size() > size) return Result(ERROR_MORE_DATA);
  list.copy(names, list.size());
  return TRUE;
}

uint32_t GetDriveTypeW(const char16_t* rootPath) {
  std::string path;
  if (!rootPath) {
    // The current directory's root.
    path = ToWindowsPath(".").substr(0, 3);
  } else if (!Utf16ToUtf8Text(rootPath, &path)) {
    return DRIVE_NO_ROOT_DIR;
  }
  // "D:" and "D:\" therefore give the same answer, whereas VolumeNameForMountPoint refuses a path
  // without the final backslash.
  if (!EndsInBackslash(path)) path += '\\';
  return DriveType(path);
}

}  // namespace platform
