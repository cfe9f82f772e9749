// kernel32's volume functions over the volume table and the mount
// database, in the shape of the Windows functions (UTF-16 text, BOOL with
// the thread's last error). Their UTF-8 cores are below them.
//
// As on Windows: GetVolumePathNameW answers for paths that do not exist
// and for GLOBALROOT device paths; GetDriveTypeW gives DRIVE_NO_ROOT_DIR
// for a path that is no volume's root. Every function is safe from any
// thread; one search handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/volume_table.h"

namespace platform {

typedef HANDLE (*FindFirstVolumeWFn)(char16_t* name, uint32_t size);
typedef BOOL (*FindNextVolumeWFn)(HANDLE search, char16_t* name, uint32_t size);
typedef BOOL (*FindVolumeCloseFn)(HANDLE search);
typedef HANDLE (*FindFirstVolumeMountPointWFn)(const char16_t* volume, char16_t* mountPoint,
                                               uint32_t size);
typedef BOOL (*FindNextVolumeMountPointWFn)(HANDLE search, char16_t* mountPoint, uint32_t size);
typedef BOOL (*FindVolumeMountPointCloseFn)(HANDLE search);
typedef BOOL (*GetVolumeNameForVolumeMountPointWFn)(const char16_t* mountPoint, char16_t* name,
                                                    uint32_t size);
typedef BOOL (*GetVolumePathNameWFn)(const char16_t* path, char16_t* mountPath, uint32_t size);
typedef BOOL (*SetVolumeMountPointWFn)(const char16_t* mountPoint, const char16_t* volume);
typedef BOOL (*GetVolumePathNamesForVolumeNameWFn)(const char16_t* volume, char16_t* names,
                                                   uint32_t size, uint32_t* needed);

// Whether a volume, a drive of machine.ini or the host root holds the
// letter.
bool LetterInUse(char letter);
// Gives the volume the free letter in the mount database:
// ERROR_DIR_NOT_EMPTY for a letter in use, ERROR_INVALID_PARAMETER for a
// volume that has one.
uint32_t MountOnLetter(char letter, const MachineVolume& volume);

HANDLE FindFirstVolumeW(char16_t* name, uint32_t size);
BOOL FindNextVolumeW(HANDLE search, char16_t* name, uint32_t size);
BOOL FindVolumeClose(HANDLE search);
HANDLE FindFirstVolumeMountPointW(const char16_t* volume, char16_t* mountPoint, uint32_t size);
BOOL FindNextVolumeMountPointW(HANDLE search, char16_t* mountPoint, uint32_t size);
BOOL FindVolumeMountPointClose(HANDLE search);
BOOL GetVolumeNameForVolumeMountPointW(const char16_t* mountPoint, char16_t* name, uint32_t size);
BOOL GetVolumePathNameW(const char16_t* path, char16_t* mountPath, uint32_t size);
BOOL SetVolumeMountPointW(const char16_t* mountPoint, const char16_t* volume);
BOOL DeleteVolumeMountPointW(const char16_t* mountPoint);
BOOL GetVolumePathNamesForVolumeNameW(const char16_t* volume, char16_t* names, uint32_t size,
                                      uint32_t* needed);
uint32_t GetDriveTypeW(const char16_t* rootPath);

// "\\?\Volume{...}\" of every volume, in the table's order.
std::vector<std::string> VolumeNames();
// The mount path of the volume that holds path ("C:\", "C:\Mnt\"); the
// path need not exist. ERROR_SUCCESS or the error of the path.
uint32_t VolumePathName(const std::string& path, std::string* mountPath);
// The volume name ("\\?\Volume{...}\") of a mount path ending in "\";
// ERROR_NOT_A_REPARSE_POINT for a folder where no volume is mounted.
uint32_t VolumeNameForMountPoint(const std::string& mountPath, std::string* name);
// The folders of a volume (name ending in "\") where others are mounted,
// relative to its root and ending in "\".
uint32_t VolumeMountPointsOn(const std::string& volumeName, std::vector<std::string>* folders);
// Mounts a volume (its name, ending in "\") on "X:\" or on an empty folder
// (ending in "\"): ERROR_DIR_NOT_EMPTY when the letter is taken or the
// folder holds entries or a mount, ERROR_INVALID_PARAMETER for a volume
// that is not on this machine, that has a letter already, or that would
// hold itself.
uint32_t SetVolumeMountPoint(const std::string& mountPath, const std::string& volumeName);
// Removes a letter given at run time or a folder mount point.
uint32_t DeleteVolumeMountPoint(const std::string& mountPath);
uint32_t DriveType(const std::string& rootPath);

}  // namespace platform
