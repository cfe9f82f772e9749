// What the Virtual Disk Service stand-in (platform/vds.h) reports, read from
// the machine once per enumeration, and its script: the [vds] section of
// machine.ini and, for dynamic packs, one section per pack:
//
//   [pack:Data]   disks=3,4            member disks of a dynamic pack
//                 status=offline       online (default) or offline
//                 flags=0              VDS_PACK_PROP flags
//   [vds]         service=absent       the loader class is not served
//                 fail.Disk.GetProperties=0x80070015
//                                      every call of the method fails
//                 fail.Disk.GetProperties.disk1=0x80070015
//                                      only on disk 1
//                 fail.Service.QueryProviders.call2=0x80004005
//                                      only its second call (counted in
//                                      the call record)
//                 result.Clean=0x80042405
//                                      the result of an operation
//                 disk1.deviceType=2   VDS_DISK_PROP of disk 1: device
//                 disk1.mediaType=11   type, media type, no device path
//                 disk1.devicePath=none
//                 shadowCopy=C,Data    these volumes are shadow copies
//                 refusedLetters=DEF   AssignDriveLetter refuses these
//                                      as in use
//
// A [volume:NAME] section's plexes= (platform/volume_table.h) makes a
// dynamic volume, of the pack of its disks or of the one pack= names.
// Packs the dynamic provider made are kept in "vds.packs"
// (platform/vds_dynamic.h). A disk of a dynamic pack reports the extents of
// its volumes and the gaps of its pack space, whatever its table holds.
//
// Methods are named "<object>.<method>" with the objects Loader, Service,
// Enum, Provider, Pack, Disk, Volume and Async. An RAW disk outside dynamic
// packs is unallocated; an MBR or GPT disk outside them is alone in a pack
// of the basic provider. A pack's volumes are those of the volume table
// that lie on its disks. Disk and pack ids are kept in "vds.ids" in the
// machine root; every call is appended to "vds.calls" there as
// "<method> <arguments> -> 0x<HRESULT>". Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/types.h"
#include "platform/vds_disk_extents.h"

namespace platform {

struct VdsDiskModel {
  uint32_t number;
  GUID id;
  uint32_t deviceType;
  uint32_t mediaType;
  bool hasDevicePath;
  uint32_t sectorSize;
  uint32_t sectorsPerTrack;
  uint32_t tracksPerCylinder;
  uint64_t size;
  uint32_t busType;
  uint32_t style;  // VDS_PST_*
  uint32_t signature;
  GUID diskGuid;
  std::vector<VdsExtentModel> extents;  // in offset order
};

struct VdsPlexExtentModel {
  uint32_t disk;  // number
  GUID diskId;
  uint64_t offset;
  uint64_t size;
};

struct VdsPlexModel {
  GUID id;
  uint64_t size;
  uint32_t stripeSize;
  std::vector<VdsPlexExtentModel> extents;  // in VDS order
};

struct VdsVolumeModel {
  GUID id;
  std::string key;   // of the volume table
  std::string guid;  // "{...}" of the volume table
  uint32_t number;   // \Device\HarddiskVolumeN
  uint32_t type;     // VDS_VT_*
  uint32_t flags;
  uint64_t size;
  // A volume on one partition: its disk and the partition's offset.
  bool onePartition;
  uint32_t disk;
  uint64_t offset;
  // Its plexes: a dynamic volume's of machine.ini or of the service, else
  // one of its partitions.
  std::vector<VdsPlexModel> plexes;
};

struct VdsPackModel {
  GUID id;
  std::string name;
  uint32_t status;
  uint32_t flags;
  std::vector<size_t> disks;    // indices into VdsModel::disks
  std::vector<size_t> volumes;  // indices into VdsModel::volumes
};

struct VdsProviderModel {
  GUID id;
  std::string name;
  uint32_t flags;
  std::vector<VdsPackModel> packs;
};

// The keys of [vds], names in lower case.
typedef std::map<std::string, std::string> VdsScript;

struct VdsModel {
  VdsScript script;
  std::vector<VdsDiskModel> disks;
  std::vector<VdsVolumeModel> volumes;
  std::vector<size_t> unallocated;          // indices into disks
  std::vector<VdsProviderModel> providers;  // basic, then dynamic
};

// The machine as the service sees it now.
std::shared_ptr<const VdsModel> ReadVdsModel();

VdsScript ReadVdsScript();
// True when the script makes the service absent.
bool VdsServiceAbsent(const VdsScript& script);
// The scripted failure of a call of method (on disk, or any disk for
// 0xFFFFFFFF), S_OK without one; the call is then recorded.
HRESULT VdsCall(const VdsScript& script, const std::string& method, const std::string& arguments,
                uint32_t disk = 0xFFFFFFFF);
// Records a call whose result is already known.
void RecordVdsCall(const std::string& method, const std::string& arguments, HRESULT result);
// The scripted result of an operation, S_OK without one.
HRESULT VdsOperationResult(const VdsScript& script, const std::string& operation);
// The recorded calls in order, for tests.
std::vector<std::string> VdsCalls();

}  // namespace platform
