// The device of a volume ("\Device\HarddiskVolumeN", reached as "\\.\X:",
// "\\?\Volume{...}" and the GLOBALROOT form): its controls, answered from
// the volume table, and its raw bytes, those of its partitions in order.
//
// A volume on one partition answers the disk controls of that partition
// (number, geometry, partition information, identity); a volume on no
// disk or on several gives ERROR_INVALID_FUNCTION for them. Its extents
// list every partition. A lock fails (ERROR_ACCESS_DENIED) while another
// handle on the volume is open or a test marks it busy, and ends with the
// handle that took it. An ejected removable volume is not ready
// (ERROR_NOT_READY, for its files too) until a test restores its medium.
//
// Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

enum : uint32_t { IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000 };

// Opens the device of volume N. ERROR_FILE_NOT_FOUND when there is no
// such volume, ERROR_NOT_READY while its medium is out.
uint32_t OpenVolumeDevice(uint32_t number, HANDLE* handle);
// Opens the device of snapshot N ("\Device\HarddiskVolumeShadowCopyN"): it
// serves the change-journal controls as the snapshot froze them
// (platform/usn_journal.h), others give ERROR_INVALID_FUNCTION.
// ERROR_FILE_NOT_FOUND when there is no such snapshot.
uint32_t OpenSnapshotDevice(uint32_t number, HANDLE* handle);

// Whether the medium of a volume (GUID) is out; of any volume.
bool VolumeMediumOut(const std::string& guid);
bool AnyVolumeMediumOut();

// Test seams, by volume GUID.
void SetVolumeBusy(const std::string& guid, bool busy);
void RestoreVolumeMedium(const std::string& guid);

}  // namespace platform
