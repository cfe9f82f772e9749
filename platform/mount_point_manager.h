// The mount manager device "\\.\MountPointManager" over the volume table
// and the mount database: each volume "\Device\HarddiskVolumeN" is known by
// its drive letter link "\DosDevices\X:" and its GUID link
// "\??\Volume{...}", with its unique id (on an MBR disk the disk signature
// and the partition offset, 12 bytes; on a GPT disk "DMIO:ID:" and the
// partition GUID; on no disk or several "DMIO:ID:" and the volume GUID).
//
// It answers the query, deletion and creation of points in the Windows
// byte layout. A query answer that does not fit gives ERROR_MORE_DATA with
// the Size it needs; links and device names compare without case. Deleting
// a letter of machine.ini or a GUID link is kept in platform/mount_links.h.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum : uint32_t {
  IOCTL_MOUNTMGR_CREATE_POINT = 0x006DC000,
  IOCTL_MOUNTMGR_DELETE_POINTS = 0x006DC004,
  IOCTL_MOUNTMGR_QUERY_POINTS = 0x006D0008,
};

struct MountPoint {
  std::string symbolicLink;
  std::vector<uint8_t> uniqueId;
  std::string deviceName;
};

// The points of the machine: per volume in the table's order, its letter
// link, then its GUID link.
std::vector<MountPoint> MountPoints();
// Registers the device (again after a change of the description).
void RegisterMountPointManager();

}  // namespace platform
