// The mount database of the machine: drive letters given to volumes at run
// time and folder mount points, kept in the file "mounts" of the machine
// root so that they survive a restart. The letters of machine.ini are not
// in it. Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct MountEntry {
  std::string volume;  // GUID of the mounted volume
  char letter;         // a drive letter, or 0 for a folder mount point
  std::string host;    // folder: GUID of the volume that holds the folder
  std::string folder;  // folder: its path below that volume's root, ending
                       // in "\" ("Mnt\Sub\")
};

// The entries, oldest first.
std::vector<MountEntry> MountEntries();
// Adds or removes one entry; the file is replaced whole, so a failed write
// leaves the entries as they were. ERROR_SUCCESS or the Win32 error.
uint32_t AddMountEntry(const MountEntry& entry);
// Removes the letter (letter not 0) or the folder of host (folders compare
// without case). ERROR_NOT_A_REPARSE_POINT when there is no such entry.
uint32_t RemoveMountEntry(char letter, const std::string& host, const std::string& folder);

}  // namespace platform
