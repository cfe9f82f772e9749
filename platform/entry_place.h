// Where a change to a folder's entries lands (a file or folder created, a
// file opened for writing, a hard or symbolic link made, an entry renamed
// or removed): the folder that holds the entry, opened beneath its drive's
// root without following a link that stands inside the drive, and the
// entry's name in it. The change is then made relative to that folder
// (openat, mkdirat, linkat, renameat2, unlinkat), so what it makes lands
// below the drive's root.
//
// The drive's own host folder (which may itself lie under host links) and
// the folder mount points of the machine's tables are resolved as the
// machine describes them. Below the drive's root each component is opened
// without following links: one openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else openat with O_NOFOLLOW
// one component at a time (also when a component is missing or found only
// without regard to case). On Z: (the host root) links are the host's own
// layout and are followed, as every host path follows them.
//
// Safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

struct EntryPlace {
  EntryPlace() = default;
  ~EntryPlace();
  EntryPlace(const EntryPlace&) = delete;
  EntryPlace& operator=(const EntryPlace&) = delete;

  int folder = -1;   // O_PATH descriptor of the folder that holds the entry (owned)
  std::string name;  // the entry's name there: as found (an existing entry's case), else as written
  std::string written;        // the name as the path writes it
  std::string folderHost;     // host path of the folder
  std::string host;           // host path of the entry, for the calls that take a path
  std::string root;           // host directory of the volume's root
  bool followsLinks = false;  // on the host root, where links are followed
  bool exists = false;        // whether the entry is there; st is then its status (not followed)
  struct stat st {};
};

// What the change asks of the names: Create refuses a component that
// Windows refuses (platform/windows_names.h); Change takes the names there
// are (a file Windows could not name can still be renamed or removed).
enum class EntryUse { Change, Create };

// ERROR_SUCCESS; the errors of LocatePath; ERROR_INVALID_NAME for a name
// Create refuses; ERROR_PATH_NOT_FOUND for a folder on the way that is
// missing or is a file; ERROR_REPARSE_POINT_ENCOUNTERED for a link standing
// on the way inside a drive (Windows's answer to an open that may not
// traverse a reparse point); else the Win32 error of the host. A path that
// names a volume's root gives its root folder and the name ".".
uint32_t FindEntryPlace(const std::string& windowsPath, EntryUse use, EntryPlace* place);

}  // namespace platform
