// Windows paths of the emulated machine and the host paths behind them:
// the one place that translates between the two.
//
// Forms understood: "X:\..." (drive letters of the machine description;
// Z: is the host root "/"), "X:" alone, "\\?\X:\..." (long-path prefix),
// "\\?\Volume{GUID}\..." and "\\?\GLOBALROOT\Device\HarddiskVolumeN\..."
// (a stable GUID and number per drive, kept in the file "volumes" of the
// machine root), "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN\..."
// (a snapshot, platform/snapshots.h: its files, the volume facts of the
// volume it copies), "\..." (root of the current directory's drive) and
// relative paths (to the current directory). "\" and "/" both separate.
//
// Windows names are case-insensitive: each component is looked up as
// written first; only when it is missing, a case-insensitive (ASCII) match
// of that component in its directory is taken. A component that matches
// nothing is kept as written, as are all components after it.
//
// Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/volume_table.h"

namespace platform {

// Host path for a Windows path. ERROR_SUCCESS, or ERROR_INVALID_NAME
// (empty or malformed), ERROR_PATH_NOT_FOUND (drive or volume not on this
// machine, device paths), ERROR_BAD_NETPATH (UNC paths).
uint32_t ToHostPath(const std::string& windowsPath, std::string* hostPath);

// Where a Windows path lies, folder mount points followed: the volume it
// reaches, the mount path by which the path reaches that volume ("C:\",
// "C:\Mnt\", "\\?\Volume{...}\", as the path writes them, ending in
// "\") and the components below it. Errors as ToHostPath, and
// ERROR_NOT_READY on a volume whose medium is out.
struct PathPlace {
  std::string volumeGuid;  // empty: not looked up yet (see letter)
  char letter = 0;         // the drive letter the path began with, when a volume has it
  std::string hostRoot;    // host directory of the volume's root
  std::string mountPath;
  std::vector<std::string> components;
  // The last folder mount point followed: the volume that holds the folder
  // and the folder below its root ("Mnt\"); empty when none was.
  std::string viaHost, viaFolder;
};
uint32_t LocatePath(const std::string& windowsPath, PathPlace* place);
// The host path of a located place: its components below its host root,
// each found as written or without regard to case (as ToHostPath).
std::string HostPathOfPlace(const PathPlace& place);
// Whether the path names a folder mount point itself (nothing below it);
// *volumeGuid is then the GUID of the volume mounted there.
bool NamesMountFolder(const std::string& windowsPath, std::string* volumeGuid);

// The native device that a device path names: "\\.\PhysicalDriveN" gives
// "\Device\HarddiskN\Partition0", as does a disk's device interface path
// (platform/device_tree.h); "\\.\X:", "\\?\X:" and
// "\\?\Volume{...}" (no "\" after it) the volume's
// "\Device\HarddiskVolumeN"; "\\?\GLOBALROOT" or "\\.\GLOBALROOT" and a
// disk, partition or volume device the device as written. False for
// anything else (files, DOS device names).
bool NativeDeviceOfPath(const std::string& path, std::string* target);
// Opens "\Device\HarddiskN\PartitionM" or "\Device\HarddiskVolumeN";
// a disk or partition opened to write takes writes (volumes do not).
// ERROR_FILE_NOT_FOUND when the machine has no such device.
uint32_t OpenNativeDevice(const std::string& target, HANDLE* handle, bool write = false);

// Every mount path of a volume: its letter's root first, then the folders
// where it is mounted, in the order they were mounted. False for none.
bool VolumeMountPaths(const MachineVolume& volume, std::vector<std::string>* paths);

// Windows form of a host path (relative: to the current directory): on the
// drive whose host directory holds it (the longest such directory), else on
// Z:. Separators are "\"; a drive root is "X:\".
std::string ToWindowsPath(const std::string& hostPath);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case) of a drive, made
// at first use and kept in the machine root; false when the machine has no
// such drive. Z: always has one (the host root's, unless a listed volume
// holds Z:).
bool VolumeGuid(char letter, std::string* guid);

// "\\?\Volume{...}\" of a drive; false as VolumeGuid.
bool VolumeGuidPath(char letter, std::string* path);

// N of "\Device\HarddiskVolumeN" of a drive (1 for the first drive given a
// volume, in the order the volumes were made); false as VolumeGuid.
bool VolumeNumber(char letter, uint32_t* number);

// DOS device names ("\\.\NAME" opens the device NAME names). flags as
// DefineDosDeviceW: DDD_RAW_TARGET_PATH (1) with a native target such as
// "\Device\Harddisk0\Partition1"; DDD_REMOVE_DEFINITION (2) takes the most
// recent definition of the name away (target null). Definitions of one
// name stack. False with the thread's last error set (ERROR_INVALID_PARAMETER
// for an empty name, ERROR_FILE_NOT_FOUND when there is nothing to remove).
bool DefineDosDevice(uint32_t flags, const std::string& name, const char* target);
// The current target of a DOS device name; false when it has none.
bool QueryDosDevice(const std::string& name, std::string* target);

// The name of the entry of host directory dir that equals name without
// regard to ASCII case; false when there is none. The At form reads the
// directory a descriptor (O_PATH will do) holds.
bool FindEntryWithoutCase(const std::string& dir, const std::string& name, std::string* found);
bool FindEntryWithoutCaseAt(int dirFd, const std::string& name, std::string* found);

}  // namespace platform
