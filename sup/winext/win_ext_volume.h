// Volumes and mount points of the Windows extensions: the volume list and
// each volume's mount points, names and paths, extents, drive type,
// whether a volume or partition is mounted, lock, unlock, media removal
// and ejection. Volume names are volume GUID paths ("\\?\Volume{...}").
// The searches and paths give 105 when kernel32 lacks their entry point;
// Windows failures give SvcExtMapOsError(error, 122). Nothing is traced;
// every path releases what it made.
#pragma once

#include "sup/core/sup_types.h"

// One DISK_EXTENT of IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS.
struct _tagSVCDISKEXTENT {
  uint32_t DiskNumber;
  uint32_t reserved;
  uint64_t StartingOffset;
  uint64_t ExtentLength;
};
static_assert(sizeof(_tagSVCDISKEXTENT) == 24, "DISK_EXTENT is 24 bytes");

// The first n extents of the volume into extents, their count into *count
// (may be null): 123 (after copying n) when the volume has more.
SVCAPI uint32_t SvcExtGetVolumeDiskExtents(const char* path, uint32_t* count, uint32_t n,
                                           _tagSVCDISKEXTENT* extents);
// Volume names without their trailing "\"; 64 after the last. The caller
// closes the search with SvcExtFindVolumeClose.
SVCAPI uint32_t SvcExtFindFirstVolume(uint32_t size, char* name, HANDLE* search);
SVCAPI uint32_t SvcExtFindNextVolume(HANDLE search, uint32_t size, char* name);
SVCAPI uint32_t SvcExtFindVolumeClose(HANDLE search);
// The folders on a volume (relative to its root) where other volumes are
// mounted; 64 when there are none and after the last.
SVCAPI uint32_t SvcExtFindFirstVolumeMountPoint(const char* volume, uint32_t size, char* mountPoint,
                                                HANDLE* search);
SVCAPI uint32_t SvcExtFindNextVolumeMountPoint(HANDLE search, uint32_t size, char* mountPoint);
SVCAPI uint32_t SvcExtFindVolumeMountPointClose(HANDLE search);
// The volume name, with its "\", of a drive or mount folder written with or
// without its trailing "\".
SVCAPI uint32_t SvcExtGetVolumeNameForVolumeMountPoint(const char* mountPath, uint32_t size,
                                                       char* name);
// The mount path of the volume that holds the path ("C:\", "C:\Mnt\"); the
// path need not exist. The output is emptied first; 123 when it does not
// fit.
SVCAPI uint32_t SvcExtGetVolumePathName(const char* path, uint32_t size, char* mountPath);
// Every mount path of the volume as a UTF-16 multi-string of size units;
// *needed the units it takes; 123 when it does not fit.
SVCAPI uint32_t SvcExtGetVolumePathNamesForVolumeName(const char* volume, char16_t* names,
                                                      uint32_t size, uint32_t* needed);
// Creates the mount folder and mounts the volume (a name with its "\")
// there; 0 means the volume is mounted.
SVCAPI uint32_t SvcExtSetVolumeMountPoint(const char* mountPath, const char* volume);
// The volume's drive root ("D:\") when it has a letter, else its last
// mount folder; 64 when it has no mount path.
SVCAPI uint32_t SvcExtGetUseableVolumePath(const char* volume, uint32_t size, char* path);
// The usable path, the disk number and the drive type of a volume, each
// output optional; the first failing step's status.
SVCAPI uint32_t SvcExtGetVolumeInfo(const char* path, uint32_t* disk, uint32_t* driveType,
                                    uint32_t size, char* usablePath);
// The DRIVE_* type of a root (not a status): 1 for a path that is no
// volume's root.
SVCAPI uint32_t SvcExtGetDriveType(const char* path);
// 1 when a drive letter refers to the volume (a name without its "\") or
// the volume holds a mount point, else 0.
SVCAPI uint32_t SvcExtIsVolumeMounted(const char* volume, int* mounted);
// 1 when a drive letter's or a volume's device is the partition; 64 with 0
// when none is.
SVCAPI uint32_t SvcExtIsPartitionMounted(uint32_t disk, uint32_t partition, int* mounted);
// Up to 5 attempts, a pause of a second after each failed one; the last
// attempt's status.
SVCAPI uint32_t SvcExtLockVolume(HANDLE volume);
SVCAPI uint32_t SvcExtUnlockVolume(HANDLE volume);
// Opens the volume for reading and writing and locks it; the caller closes
// the locked handle with SvcExtCloseFile.
SVCAPI uint32_t SvcExtLockVolumeByPath(const char* path, HANDLE* volume);
SVCAPI uint32_t SvcExtPreventVolumeRemoval(HANDLE volume, uint8_t prevent);
// Locks (when it can), dismounts, allows removal and ejects the medium of
// a volume name or drive ("E:" opens "\\?\E:").
SVCAPI uint32_t SvcExtEjectVolume(const char* path);
