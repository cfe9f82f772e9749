/*
 * Turns UTF-8 paths and names into Windows volume calls and gives back status codes and, save for
 * one list of paths, UTF-8 text. Name and mount point queries go through the pointers of the entry
 * point table, so they give SVC_NOT_SUPPORTED until that table has been imported. Extents, locking
 * and ejection instead open the volume as a device, send it control codes and close it again. A
 * search runs first, next, close, and its handle belongs to the caller once the first call
 * succeeds. The mounted checks and the usable path are built from these parts and depend on which
 * names carry a trailing backslash.
 */
#include "sup/winext/win_ext_volume.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/disk_controls.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/types.h"
#include "platform/volume_controls.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "sup/core/memory.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/winext/wide_text.h"
#include "sup/winext/win_ext_disk.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_file.h"
#include "sup/winext/win_ext_ioctl.h"
#include "sup/winext/win_ext_table.h"

namespace {

enum : uint32_t {
  kExtendedForms = 0x501,
  kDoesNotFit = 123,
  kPathSize = 4096,
  kVolumeUnits = 512,
  kMountPointUnits = 4097,
  // A volume GUID path is 49 units with its backslash (4 for the prefix, 6 for Volume, 38 for the
  // braced GUID, 1) and 50 with the terminator, so 51 hold it.
  kVolumeNameUnits = 51,
  kNameSize = 512,
  kOpenReadWriteShared = 12,
  kOpenReadShared = 13,
  kOpenLock = 15,
  kOpenEject = 2063,
  kNoNumber = 0xFFFFFFFFu,
  kLockAttempts = 5,
  kLockPause = 1000,
};

// Reads the thread's last error, so it has to run straight after the failed Windows call, before
// another call can overwrite it.
uint32_t OsFailure() { return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE); }

void DropTrailingBackslashes(char* text, bool all) {
  size_t length = std::strlen(text);
  while (length && text[length - 1] == '\\') {
    text[--length] = 0;
    if (!all) break;
  }
}

void DropTrailingBackslash(char16_t* text) {
  size_t length = std::char_traits<char16_t>::length(text);
  if (length && text[length - 1] == u'\\') text[length - 1] = 0;
}

// A copy of text (4096 bytes) with a trailing backslash.
void WithBackslash(const char* text, char* copy) {
  // One byte of the buffer is held back for the backslash that may be added. A null text becomes a
  // lone backslash.
  Utf8ncpy(copy, text ? text : "", kPathSize - 1);
  const size_t length = std::strlen(copy);
  if (!length || copy[length - 1] != '\\') std::strcat(copy, "\\");
}

// The volume name of a drive root "%c:\", converted and without its
// trailing backslash; false when the letter has no volume.
bool LetterVolume(char letter, char* name) {
  char16_t root[4] = {char16_t(letter), u':', u'\\', 0};
  char16_t wide[kVolumeUnits];
  // The pointer isn't tested here; the caller must do that first, as SvcExtIsVolumeMounted does.
  if (!g_pfnGetVolumeNameForVolumeMountPointW(root, wide, kVolumeUnits)) return false;
  if (PutUtf8Text(wide, kNameSize, name) != SVC_OK) return false;
  DropTrailingBackslashes(name, false);
  return true;
}

// Partition and disk number of an open device, each kNoNumber when the
// query fails.
void DeviceNumbers(HANDLE device, uint32_t* disk, uint32_t* partition) {
  if (SvcExtGetPartitionIndex(device, partition) != SVC_OK) *partition = kNoNumber;
  if (SvcExtGetDiskIndex(device, disk) != SVC_OK) *disk = kNoNumber;
}

// Both numbers must agree, since partition numbers repeat from disk to disk. A path that doesn't
// open is simply no match, which lets callers probe unused letters.
bool DeviceIsPartition(const char* path, uint32_t disk, uint32_t partition) {
  HANDLE device = nullptr;
  if (SvcExtOpenFile(path, kOpenReadWriteShared, &device) != SVC_OK) return false;
  uint32_t hasDisk = kNoNumber, hasPartition = kNoNumber;
  DeviceNumbers(device, &hasDisk, &hasPartition);
  SvcExtCloseFile(device);
  return hasDisk == disk && hasPartition == partition;
}

}  // namespace

uint32_t SvcExtGetVolumeDiskExtents(const char* path, uint32_t* count, uint32_t n,
                                    _tagSVCDISKEXTENT* extents) {
  char copy[kPathSize];
  Utf8ncpy(copy, path ? path : "", kPathSize);
  // With a trailing backslash Windows would open the volume's root folder, and the control code
  // needs the volume device.
  DropTrailingBackslashes(copy, true);
  HANDLE volume = nullptr;
  uint32_t status = SvcExtOpenFile(copy, kOpenReadShared, &volume);
  if (status != SVC_OK) return status;
  void* block = nullptr;
  // The answer is an 8 byte header and 24 bytes for each extent, so 32 covers the header and one
  // spare extent: n = 2 asks for 80 bytes where 56 would do.
  uint32_t size = n * 24 + 32;
  status =
      SvcExtIoctlWithAlloc(volume, platform::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, &block, &size);
  if (block) {
    const uint8_t* answer = static_cast<const uint8_t*>(block);
    const uint32_t total = size >= 8 ? platform::Get32(answer) : 0;
    // Only the extents the answer holds are copied.
    const uint32_t held = size >= 8 ? (size - 8) / 24 : 0;
    // The copy is bounded by what the volume claims, what the answer holds and what the caller has
    // room for. With total 3, held 3 and n 2, two are copied, *count becomes 3 and the status 123.
    const uint32_t copied = std::min(std::min(total, held), n);
    for (uint32_t i = 0; i < copied && extents; ++i) {
      const uint8_t* e = answer + 8 + 24 * i;
      extents[i].DiskNumber = platform::Get32(e);
      extents[i].reserved = 0;
      extents[i].StartingOffset = platform::Get64(e + 8);
      extents[i].ExtentLength = platform::Get64(e + 16);
    }
    if (total > n) status = kDoesNotFit;
    if (count) *count = total;
    Rel_SvcReleaseMemory(block);
  }
  SvcExtCloseFile(volume);
  return status;
}

uint32_t SvcExtFindFirstVolume(uint32_t size, char* name, HANDLE* search) {
  *search = nullptr;
  if (!g_pfnFindFirstVolumeW) return SVC_NOT_SUPPORTED;
  char16_t wide[kVolumeUnits];
  HANDLE found = g_pfnFindFirstVolumeW(wide, kVolumeUnits);
  if (found == INVALID_HANDLE_VALUE) return OsFailure();
  DropTrailingBackslash(wide);
  uint32_t status = PutUtf8Text(wide, size, name);
  if (status != SVC_OK) {
    // The caller gets no handle on failure, so the search must be closed here or it would leak.
    g_pfnFindVolumeClose(found);
    return status;
  }
  *search = found;
  return SVC_OK;
}

// The search has already moved on when the conversion runs, so the next call skips a name that
// failed to convert. The handle stays open even after the last name.
uint32_t SvcExtFindNextVolume(HANDLE search, uint32_t size, char* name) {
  if (!g_pfnFindNextVolumeW) return SVC_NOT_SUPPORTED;
  char16_t wide[kVolumeUnits];
  if (!g_pfnFindNextVolumeW(search, wide, kVolumeUnits)) return OsFailure();
  DropTrailingBackslash(wide);
  return PutUtf8Text(wide, size, name);
}

uint32_t SvcExtFindVolumeClose(HANDLE search) {
  if (!g_pfnFindVolumeClose) return SVC_NOT_SUPPORTED;
  g_pfnFindVolumeClose(search);
  return SVC_OK;
}

uint32_t SvcExtFindFirstVolumeMountPoint(const char* volume, uint32_t size, char* mountPoint,
                                         HANDLE* search) {
  *search = nullptr;
  if (!g_pfnFindFirstVolumeMountPointW) return SVC_NOT_SUPPORTED;
  // The unit beyond the 128 given to the conversion is for the backslash: a name of 127 units gets
  // it at index 127 and the terminator at 128.
  char16_t name[129];
  if (!Utf8ToUtf16(name, volume ? volume : "", 128)) return SVC_OS_FAILURE;
  const size_t length = std::char_traits<char16_t>::length(name);
  // Windows wants the volume's root with its backslash, while SvcExtFindFirstVolume hands names
  // out without it, so both forms are accepted.
  if (!length || name[length - 1] != u'\\') {
    name[length] = u'\\';
    name[length + 1] = 0;
  }
  std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[kMountPointUnits]);
  if (!wide) return SVC_OUT_OF_MEMORY;
  HANDLE found = g_pfnFindFirstVolumeMountPointW(name, wide.get(), kMountPointUnits);
  if (found == INVALID_HANDLE_VALUE) return OsFailure();
  uint32_t status = PutUtf8Text(wide.get(), size, mountPoint);
  if (status != SVC_OK) {
    g_pfnFindVolumeMountPointClose(found);
    return status;
  }
  *search = found;
  return SVC_OK;
}

uint32_t SvcExtFindNextVolumeMountPoint(HANDLE search, uint32_t size, char* mountPoint) {
  if (!g_pfnFindNextVolumeMountPointW) return SVC_NOT_SUPPORTED;
  std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[kMountPointUnits]);
  if (!wide) return SVC_OUT_OF_MEMORY;
  if (!g_pfnFindNextVolumeMountPointW(search, wide.get(), kMountPointUnits)) return OsFailure();
  return PutUtf8Text(wide.get(), size, mountPoint);
}

uint32_t SvcExtFindVolumeMountPointClose(HANDLE search) {
  if (!g_pfnFindVolumeMountPointClose) return SVC_NOT_SUPPORTED;
  g_pfnFindVolumeMountPointClose(search);
  return SVC_OK;
}

uint32_t SvcExtGetVolumeNameForVolumeMountPoint(const char* mountPath, uint32_t size, char* name) {
  if (!g_pfnGetVolumeNameForVolumeMountPointW) return SVC_NOT_SUPPORTED;
  char copy[kPathSize];
  WithBackslash(mountPath, copy);
  WideText wide(copy);
  if (!wide.valid()) return SVC_OS_FAILURE;
  char16_t answer[kVolumeNameUnits];
  if (!g_pfnGetVolumeNameForVolumeMountPointW(wide.get(), answer, kVolumeNameUnits))
    return OsFailure();
  return PutUtf8Text(answer, size, name);
}

uint32_t SvcExtGetVolumePathName(const char* path, uint32_t size, char* mountPath) {
  // Cleared before the first check, so the output reads as an empty path after a failure too.
  if (mountPath && size) mountPath[0] = 0;
  if (!g_pfnGetVolumePathNameW) return SVC_NOT_SUPPORTED;
  WideText wide(path ? path : "");
  if (!wide.valid()) return SVC_OS_FAILURE;
  std::unique_ptr<char16_t[]> answer(new (std::nothrow) char16_t[kMountPointUnits]);
  if (!answer) return SVC_OUT_OF_MEMORY;
  if (!g_pfnGetVolumePathNameW(wide.get(), answer.get(), kMountPointUnits)) return OsFailure();
  return PutUtf8Text(answer.get(), size, mountPath);
}

// The list stays UTF-16 because nulls part its entries, and a plain string conversion would stop
// after the first path. An early return leaves *needed untouched.
uint32_t SvcExtGetVolumePathNamesForVolumeName(const char* volume, char16_t* names, uint32_t size,
                                               uint32_t* needed) {
  if (!g_pfnGetVolumePathNamesForVolumeNameW) return SVC_NOT_SUPPORTED;
  char copy[kPathSize];
  WithBackslash(volume, copy);
  WideText wide(copy);
  if (!wide.valid()) return SVC_OS_FAILURE;
  if (!g_pfnGetVolumePathNamesForVolumeNameW(wide.get(), names, size, needed)) return OsFailure();
  return SVC_OK;
}

uint32_t SvcExtSetVolumeMountPoint(const char* mountPath, const char* volume) {
  if (!g_pfnSetVolumeMountPointW) return SVC_NOT_SUPPORTED;
  char copy[kPathSize];
  // Only the mount path gets a backslash here; the volume name goes to Windows as given.
  WithBackslash(mountPath, copy);
  // An existing folder or a drive root is as good as a new folder.
  platform::Files()->CreateDirectory(copy);
  WideText wide(copy), name(volume);
  if (!wide.valid() || !name.valid()) return SvcExtMapOsError(ERROR_INVALID_NAME, SVC_OS_FAILURE);
  if (!g_pfnSetVolumeMountPointW(wide.get(), name.get())) return OsFailure();
  return SVC_OK;
}

uint32_t SvcExtGetUseableVolumePath(const char* volume, uint32_t size, char* path) {
  // Below 0x501 the letters are tried one by one, so this branch finds drive roots but no mount
  // folders.
  if (SvcGetOSVersion() < kExtendedForms) {
    char wanted[kNameSize], answer[kNameSize];
    Utf8ncpy(wanted, volume ? volume : "", kNameSize);
    DropTrailingBackslashes(wanted, true);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      char drive[3] = {letter, ':', 0};
      if (SvcExtGetVolumeNameForVolumeMountPoint(drive, sizeof answer, answer) != SVC_OK) continue;
      DropTrailingBackslashes(answer, true);
      if (std::strcmp(answer, wanted) != 0) continue;
      char root[4] = {letter, ':', '\\', 0};
      Utf8ncpy(path, root, size);
      return SVC_OK;
    }
    return SVC_NOT_FOUND;
  }
  uint32_t units = 512;
  void* block = nullptr;
  uint32_t status = SVC_OK;
  uint32_t needed = 0;
  // The buffer grows by 512 units a round, 512 then 1024 and on, until the list fits or another
  // status ends the loop. SvcResizeMemory takes bytes, hence twice the units.
  do {
    status = SvcResizeMemory(units * 2, 0, "Sup: Volume paths array", &block);
    if (status != SVC_OK) break;
    status = SvcExtGetVolumePathNamesForVolumeName(volume, static_cast<char16_t*>(block), units,
                                                   &needed);
    if (status == kDoesNotFit) units += 512;
  } while (status == kDoesNotFit);
  if (status == SVC_OK) {
    const char16_t* list = static_cast<const char16_t*>(block);
    if (!list[0]) status = SVC_NOT_FOUND;
    char converted[kPathSize] = "";
    // The first drive root wins, else the last path of the list.
    for (const char16_t* p = list; status == SVC_OK && *p;
         p += std::char_traits<char16_t>::length(p) + 1) {
      Utf16ToUtf8(converted, p, kPathSize);
      if (std::strlen(converted) == 3) break;
    }
    if (status == SVC_OK) Utf8ncpy(path, converted, size);
  }
  Rel_SvcReleaseMemory(block);
  return status;
}

uint32_t SvcExtGetVolumeInfo(const char* path, uint32_t* disk, uint32_t* driveType, uint32_t size,
                             char* usablePath) {
  // The steps run in a fixed order, so a volume without a mount path ends here with 64 and leaves
  // *disk and *driveType untouched.
  if (usablePath) {
    uint32_t status = SvcExtGetUseableVolumePath(path, size, usablePath);
    if (status != SVC_OK) return status;
  }
  if (disk) {
    uint32_t status = SvcExtGetDiskIndexByPath(path, disk);
    if (status != SVC_OK) return status;
  }
  if (driveType) *driveType = SvcExtGetDriveType(path);
  return SVC_OK;
}

uint32_t SvcExtGetDriveType(const char* path) {
  char copy[kPathSize];
  WithBackslash(path, copy);
  WideText wide(copy);
  return wide.valid() ? platform::GetDriveTypeW(wide.get())
                      : static_cast<uint32_t>(platform::DRIVE_NO_ROOT_DIR);
}

uint32_t SvcExtIsVolumeMounted(const char* volume, int* mounted) {
  *mounted = 0;
  if (!g_pfnGetVolumeNameForVolumeMountPointW) return SVC_NOT_SUPPORTED;
  const char* wanted = volume ? volume : "";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char name[kNameSize];
    // The match is exact and LetterVolume has dropped the backslash, so a wanted name that keeps
    // its own matches no letter.
    if (LetterVolume(letter, name) && std::strcmp(name, wanted) == 0) {
      *mounted = 1;
      return SVC_OK;
    }
  }
  // A volume that holds a mount point counts as mounted.
  char mountPoint[kNameSize];
  HANDLE search = nullptr;
  uint32_t status = SvcExtFindFirstVolumeMountPoint(wanted, sizeof mountPoint, mountPoint, &search);
  if (status == SVC_OK) {
    SvcExtFindVolumeMountPointClose(search);
    *mounted = 1;
    return SVC_OK;
  }
  // Having no mount point is an ordinary answer, so 64 becomes SVC_OK with *mounted still 0.
  return status == SVC_NOT_FOUND ? static_cast<uint32_t>(SVC_OK) : status;
}

uint32_t SvcExtIsPartitionMounted(uint32_t disk, uint32_t partition, int* mounted) {
  *mounted = 0;
  // A letter that matches settles the question at once; the volume list further down covers
  // partitions without a letter.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    char drive[8];
    Txtsprintf(drive, "\\\\.\\%c:", letter);
    if (DeviceIsPartition(drive, disk, partition)) {
      *mounted = 1;
      return SVC_OK;
    }
  }
  char name[kNameSize];
  HANDLE search = nullptr;
  uint32_t status = SvcExtFindFirstVolume(sizeof name, name, &search);
  if (status != SVC_OK) return status;
  while (status == SVC_OK) {
    // The search gives names without a backslash, the form that both this device open and the
    // comparison in SvcExtIsVolumeMounted need.
    if (DeviceIsPartition(name, disk, partition)) {
      status = SvcExtIsVolumeMounted(name, mounted);
      break;
    }
    status = SvcExtFindNextVolume(search, sizeof name, name);
  }
  SvcExtFindVolumeClose(search);
  return status;
}

// Windows refuses the lock while files on the volume are open, which may soon pass, hence the
// retries. The pause follows the fifth failure too, so a hopeless lock costs about five seconds.
uint32_t SvcExtLockVolume(HANDLE volume) {
  uint32_t status = SVC_OK;
  for (uint32_t attempt = 0; attempt < kLockAttempts; ++attempt) {
    status =
        SvcExtIoctl(volume, platform::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr, nullptr);
    if (status == SVC_OK) break;
    SvcDelay(kLockPause);
  }
  return status;
}

uint32_t SvcExtUnlockVolume(HANDLE volume) {
  return SvcExtIoctl(volume, platform::FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr,
                     nullptr);
}

uint32_t SvcExtLockVolumeByPath(const char* path, HANDLE* volume) {
  uint32_t status = SvcExtOpenFile(path, kOpenLock, volume);
  if (status != SVC_OK) return status;
  // Windows ties the lock to this handle and drops it when the handle closes, so success must hand
  // the handle out open. After a failed lock the caller has nothing to release.
  status = SvcExtLockVolume(*volume);
  if (status != SVC_OK) {
    SvcExtCloseFile(*volume);
    *volume = nullptr;
  }
  return status;
}

uint32_t SvcExtPreventVolumeRemoval(HANDLE volume, uint8_t prevent) {
  return SvcExtIoctl(volume, platform::IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 1, nullptr, 0,
                     nullptr, nullptr);
}

uint32_t SvcExtEjectVolume(const char* path) {
  char device[kPathSize];
  const char* text = path ? path : "";
  if (std::strstr(text, "\\\\?\\"))
    Utf8ncpy(device, text, kPathSize);
  else
    Txtsnprintf(device, kPathSize, "\\\\?\\%s", text);
  DropTrailingBackslashes(device, true);
  HANDLE volume = nullptr;
  uint32_t status = SvcExtOpenFile(device, kOpenEject, &volume);
  if (status != SVC_OK) return status;
  // A failed lock doesn't stop the ejection; the flag makes sure that only a lock taken here is
  // undone later.
  const bool locked = SvcExtLockVolume(volume) == SVC_OK;
  // The order counts: the file system lets go of the volume, then removal is allowed, then the
  // medium is ejected. A failure skips the steps after it.
  status = SvcExtIoctl(volume, platform::FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, nullptr,
                       nullptr);
  if (status == SVC_OK) status = SvcExtPreventVolumeRemoval(volume, 0);
  if (status == SVC_OK)
    status = SvcExtIoctl(volume, platform::IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0,
                         nullptr, nullptr);
  if (status != SVC_OK && locked) SvcExtUnlockVolume(volume);
  SvcExtCloseFile(volume);
  return status;
}
