// When the machine's volume files may have changed: machine.ini, "volumes",
// "mounts" and "links" of the machine root. The volume table, the mount
// database and the links keep what they parsed together with the
// generation it was parsed at, and parse again once VolumeFilesGeneration()
// gives another: path translation and volume look-ups then cost no file
// system call while nothing changes.
//
// The rule:
// - A writer of this process (the mount database, the links, the volume
//   table's GUIDs, ReloadMachine, SetApplicationRoot) calls
//   VolumeFilesWritten(), which takes effect at the next look-up.
// - A change made elsewhere (another process, a test writing a file
//   directly) is looked for at most once per kVolumeFilesRecheckMs of
//   TickCount (so a test clock moves it too): each file's device, inode,
//   size and modification time are compared, and a file that was read
//   within two seconds of its modification time has its contents compared
//   as well, because a rewrite in that time may keep its size and time
//   stamp. Once a file has aged past that, a rewrite shows in its time.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kVolumeFilesRecheckMs = 250;

uint64_t VolumeFilesGeneration();
void VolumeFilesWritten();

// The text of machine.ini ("" when there is none), read once per
// generation: the readers of its other sections ask per file.
std::string MachineIniText();

}  // namespace platform
