// The volumes of the emulated machine: each drive of machine.ini, and the
// volumes machine.ini describes in sections of their own:
//
//   [volume:E]     partitions=0:1,1:1   drive E's volume lies on partition 1
//                                       of disk 0 and partition 1 of disk 1
//                  type=removable       drive type: removable, fixed,
//                                       remote, cdrom, ramdisk or a number
//   [volume:Data]  dir=Data             a volume without a drive letter
//                                       (any name longer than one letter);
//                                       its files in this host directory,
//                                       relative to the machine root
//                                       (default: the name)
//                  ntfs=E.ntfs size=64  the drive is an NTFS image
//                                       (platform/ntfs_image.h)
//                  btrfs=E.img size=128 the drive is a btrfs image
//                                       (platform/btrfs_volume.h)
//                  vdsType=12           the disk service's type of a
//                                       dynamic volume (default simple)
//   [volume:M]     pack=Data            a dynamic volume of that pack
//                  plexes=1:1048576+268435456;2:1048576+268435456
//                                       its plexes (";" between them), each
//                                       of byte extents disk:offset+size
//                  stripeSize=65536     its plexes' stripe size
//
// Each volume keeps a GUID and a number (\Device\HarddiskVolumeN) made at
// first use in the file "volumes" of the machine root. Volumes the disk
// service made on partitions it created are listed in "vds.volumes"
// (platform/vds_disk_preparation.h), the dynamic ones it made in
// "vds.dynamic" (platform/vds_dynamic.h). The host root Z:
// is a fixed volume too while no listed volume holds that letter, even when
// machine.ini does not offer it: the look-ups below find it, the list does
// not. Drive letters given
// at run time and folder mount points live in the mount database
// (platform/mount_database.h). The table is kept between look-ups and made
// again when the volume files change (platform/volume_files.h gives when
// that is seen). Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum : uint32_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

struct VolumeExtent {
  uint32_t disk;
  uint32_t partition;
};

// A byte range of a disk that a dynamic volume's plex holds.
struct VolumeByteExtent {
  uint32_t disk;
  uint64_t offset;
  uint64_t size;
};

struct VolumePlexLayout {
  std::vector<VolumeByteExtent> extents;
};

struct MachineVolume {
  std::string key;   // the drive letter of machine.ini, or the volume's name
  std::string guid;  // "{...}", lower case
  uint32_t number;   // N of \Device\HarddiskVolumeN
  char letter;       // machine.ini's letter or one the mount database gave; 0: none
  std::string dir;   // host directory of its files
  uint32_t driveType;
  std::vector<VolumeExtent> extents;
  std::string ntfsImage;     // host path of its NTFS image (platform/ntfs_image.h); "": none
  std::string btrfsImage;    // host path of its btrfs image (platform/btrfs_volume.h); "": none
  uint64_t ntfsSizeMiB = 0;  // the image's size when it is made (NTFS or btrfs)
  uint32_t vdsType = 0;      // VDS_VT_* given by machine.ini; 0: simple
  bool serviceMade = false;  // made by the disk service ("vds.volumes", "vds.dynamic")
  // A dynamic volume's plexes of byte extents (then extents is empty), its
  // stripe size and the name of its pack ("": the pack of its disks).
  std::vector<VolumePlexLayout> plexes;
  uint32_t stripeSize = 0;
  std::string pack;
  // Whether it lies on disks: on partitions or in plexes.
  bool OnDisks() const { return !extents.empty() || !plexes.empty(); }
};

// "1:1048576+268435456,2:0+4096;3:..." as plexes; extents that do not
// parse are left out, and so are plexes left empty.
std::vector<VolumePlexLayout> ParsePlexLayout(const std::string& text);
std::string PlexLayoutText(const std::vector<VolumePlexLayout>& plexes);

// The listed volumes, in the order they were made (the host root only when
// machine.ini offers Z:).
std::vector<MachineVolume> MachineVolumes();
// One volume by GUID ("{...}", any case), by number, or by drive letter
// (any case; the letters of the mount database too), the host root's
// included (by letter Z, which gives it its GUID at the first look-up).
// False when there is none.
bool FindVolumeByGuid(const std::string& guid, MachineVolume* volume);
bool FindVolumeByNumber(uint32_t number, MachineVolume* volume);
bool FindVolumeByLetter(char letter, MachineVolume* volume);
// As FindVolumeByLetter among the listed volumes only.
bool FindListedVolumeByLetter(char letter, MachineVolume* volume);

// "\\?\Volume{...}\" of a volume.
std::string VolumeName(const MachineVolume& volume);

}  // namespace platform
