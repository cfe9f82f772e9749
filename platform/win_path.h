// Windows paths of the emulated machine and the host paths behind them:
// the one place that translates between the two.
//
// Forms understood: "X:\..." (drive letters of the machine description;
// Z: is the host root "/"), "X:" alone, "\\?\X:\..." (long-path prefix),
// "\\?\Volume{GUID}\..." and "\\?\GLOBALROOT\Device\HarddiskVolumeN\..."
// (a stable GUID and number per drive, kept in the file "volumes" of the
// machine root), "\..." (root of the current directory's drive) and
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

namespace platform {

// Host path for a Windows path. ERROR_SUCCESS, or ERROR_INVALID_NAME
// (empty or malformed), ERROR_PATH_NOT_FOUND (drive or volume not on this
// machine, device paths), ERROR_BAD_NETPATH (UNC paths).
uint32_t ToHostPath(const std::string& windowsPath, std::string* hostPath);

// Windows form of a host path (relative: to the current directory): on the
// drive whose host directory holds it (the longest such directory), else on
// Z:. Separators are "\"; a drive root is "X:\".
std::string ToWindowsPath(const std::string& hostPath);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case) of a drive, made
// at first use and kept in the machine root; false when the machine has no
// such drive. Z: has a volume only when the machine description lists it.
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
// regard to ASCII case; false when there is none.
bool FindEntryWithoutCase(const std::string& dir, const std::string& name, std::string* found);

}  // namespace platform
