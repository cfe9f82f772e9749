// The Virtual Disk Service of the emulated machine: the loader class, served
// through CoCreateInstanceEx, and the service's interfaces over the disks,
// dynamic packs and volumes of the machine (platform/vds_model.h).
//
// Property records hand their strings over in CoTaskMemAlloc blocks that the
// caller frees with CoTaskMemFree. Operations are done when they return:
// IVdsAsync::Wait gives their result at once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/types.h"

namespace platform {

// Interface and class ids (those the agent never compares are our own).
constexpr GUID CLSID_VdsLoader = {
    0x9C38ED61, 0xD565, 0x4728, {0xAE, 0xEE, 0xC8, 0x09, 0x52, 0xF0, 0xEC, 0xDE}};
constexpr GUID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IVdsServiceLoader = {
    0xE0393303, 0x90D4, 0x4A97, {0xAB, 0x71, 0xE9, 0xB6, 0x71, 0xEE, 0x27, 0x29}};
constexpr GUID IID_IVdsService = {
    0x66E869F5, 0xE38C, 0x4749, {0xBF, 0x75, 0x1F, 0x63, 0x63, 0xF6, 0xB8, 0xB9}};
constexpr GUID IID_IEnumVdsObject = {
    0x5C94730B, 0xC603, 0x4963, {0xA2, 0x0B, 0xC6, 0xED, 0x7D, 0x02, 0xA2, 0x45}};
constexpr GUID IID_IVdsProvider = {
    0x10C5E575, 0x7984, 0x4E81, {0xA5, 0x6B, 0x43, 0x1F, 0x5F, 0x92, 0xAE, 0x42}};
constexpr GUID IID_IVdsSwProvider = {
    0x9AA58360, 0xCE33, 0x4F92, {0xB6, 0x58, 0xED, 0x24, 0xB1, 0x44, 0x25, 0xB8}};
constexpr GUID IID_IVdsPack = {
    0x3B69D7F5, 0x9D94, 0x4648, {0x91, 0xCA, 0x79, 0x93, 0x9B, 0xA2, 0x63, 0xBF}};
constexpr GUID IID_IVdsDisk = {
    0x07E5C822, 0xF00C, 0x47A1, {0x8F, 0xCE, 0xB2, 0x44, 0xDA, 0x56, 0xFD, 0x06}};
constexpr GUID IID_IVdsVolume = {
    0x88306BB2, 0xE71F, 0x478C, {0x86, 0xA2, 0x79, 0xDA, 0x20, 0x0A, 0x0F, 0x11}};
constexpr GUID IID_IVdsAdvancedDisk = {
    0x6E6F6B40, 0x977C, 0x4069, {0xBD, 0xDD, 0xAC, 0x71, 0x00, 0x59, 0xF8, 0xC0}};
constexpr GUID IID_IVdsAdvancedDisk2 = {
    0x9723F420, 0x9355, 0x42DE, {0xAB, 0x66, 0xE3, 0x1B, 0xB1, 0x5B, 0xEE, 0xAC}};
constexpr GUID IID_IVdsCreatePartitionEx = {
    0x9882F547, 0xCFC3, 0x420B, {0x97, 0x50, 0x00, 0xDF, 0xBE, 0xC5, 0x06, 0x62}};
constexpr GUID IID_IVdsVolumeMF = {
    0xEE2D5DED, 0x6236, 0x4169, {0x93, 0x1D, 0xB9, 0x77, 0x8C, 0xE0, 0x3D, 0xC6}};
constexpr GUID IID_IVdsVolumePlex = {
    0x4DAA0135, 0xE1D1, 0x40F1, {0xAA, 0xA5, 0x3C, 0xC1, 0xE5, 0x32, 0x21, 0xC3}};
constexpr GUID IID_IVdsAsync = {
    0xD73FF5EF, 0x12EC, 0x4671, {0xA1, 0x0D, 0xD5, 0xE4, 0x70, 0x63, 0xB2, 0x47}};

// The two software providers of the machine.
constexpr GUID kVdsDynamicProviderId = {
    0xA86AE501, 0xEF73, 0x4C8D, {0x82, 0x7E, 0x98, 0xBA, 0x50, 0x46, 0xB0, 0x5F}};
constexpr GUID kVdsBasicProviderId = {
    0xCA7DE14F, 0x5BC8, 0x48FD, {0x93, 0xDE, 0xA1, 0x95, 0x27, 0xB0, 0x45, 0x9E}};

enum : uint32_t {
  VDS_QUERY_SOFTWARE_PROVIDERS = 0x1,
  VDS_PT_SOFTWARE = 1,
  VDS_PF_DYNAMIC = 0x1,
  VDS_PS_ONLINE = 1,
  VDS_PS_OFFLINE = 4,
  VDS_DS_ONLINE = 1,
  VDS_VS_ONLINE = 1,
  VDS_VT_SIMPLE = 10,
  VDS_VT_SPAN = 11,
  VDS_VT_STRIPE = 12,
  VDS_VT_MIRROR = 13,
  VDS_VT_PARITY = 14,
  VDS_VF_INSTALLABLE = 0x400,
  VDS_VF_SHADOW_COPY = 0x100000,
  VDS_VF_PERMANENTLY_DISMOUNTED = 0x40000,
  VDS_PST_UNKNOWN = 0,
  VDS_PST_MBR = 1,
  VDS_PST_GPT = 2,
  FILE_DEVICE_DISK = 7,
  RemovableMedia = 11,
  FixedMedia = 12,
  VDS_DET_FREE = 1,
  VDS_DET_DATA = 2,
  VDS_FST_FAT = 2,
  VDS_FST_FAT32 = 3,
  VDS_FST_NTFS = 4,
  VDS_FST_REFS = 9,
  VDS_ASYNCOUT_CREATEPARTITION = 10,
  VDS_ASYNCOUT_CREATEVOLUME = 13,
};

// Results of the service's own (VDS_E_*).
constexpr HRESULT kVdsObjectNotFound = HRESULT(0x80042410);
constexpr HRESULT kVdsDiskNotInitialized = HRESULT(0x80042444);
constexpr HRESULT kVdsDeviceNotReady = HRESULT(0x80042519);
constexpr HRESULT kVdsLetterInUse = HRESULT(0x8004255C);
constexpr HRESULT kVdsFormatFailed = HRESULT(0x80042414);
constexpr HRESULT kVdsNoVolumeAtOffset = HRESULT(0x80042411);
constexpr HRESULT kVdsDiskNotEmpty = HRESULT(0x80042407);
constexpr HRESULT kVdsNotEnoughSpace = HRESULT(0x8004240A);
constexpr HRESULT kVdsPartitionNotAligned = HRESULT(0x80042554);
constexpr HRESULT kVdsOperationDenied = HRESULT(0x8004240F);
constexpr HRESULT kVdsPackExists = HRESULT(0x80042464);

struct VDS_PROVIDER_PROP {
  GUID id;
  char16_t* pwszName;
  GUID guidVersionId;
  char16_t* pwszVersion;
  uint32_t type;
  uint32_t ulFlags;
  uint32_t ulStripeSizeFlags;
  int16_t sRebuildPriority;
};

struct VDS_PACK_PROP {
  GUID id;
  char16_t* pwszName;
  uint32_t status;
  uint32_t ulFlags;
};

struct VDS_DISK_PROP {
  GUID id;
  uint32_t status;
  uint32_t ReserveMode;
  uint32_t health;
  uint32_t dwDeviceType;
  uint32_t dwMediaType;
  uint64_t ullSize;
  uint32_t ulBytesPerSector;
  uint32_t ulSectorsPerTrack;
  uint32_t ulTracksPerCylinder;
  uint32_t ulFlags;
  uint32_t BusType;
  uint32_t PartitionStyle;  // VDS_PST_*
  union {
    uint32_t dwSignature;
    GUID DiskGuid;
  };
  char16_t* pwszDiskAddress;
  char16_t* pwszName;
  char16_t* pwszFriendlyName;
  char16_t* pwszAdaptorName;
  char16_t* pwszDevicePath;
};

struct VDS_VOLUME_PROP {
  GUID id;
  uint32_t type;
  uint32_t status;
  uint32_t health;
  uint32_t TransitionState;
  uint64_t ullSize;
  uint32_t ulFlags;
  uint32_t RecommendedFileSystemType;
  char16_t* pwszName;
};

struct VDS_VOLUME_PLEX_PROP {
  GUID id;
  uint32_t type;  // VDS_VT_*
  uint32_t status;
  uint32_t health;
  uint32_t TransitionState;
  uint64_t ullSize;
  uint32_t ulStripeSize;
  uint32_t ulNumberOfMembers;
};

// One disk a new volume takes an extent of.
struct VDS_INPUT_DISK {
  GUID diskId;
  uint64_t ullSize;
  GUID plexId;
  uint32_t memberIdx;
};

struct VDS_DISK_EXTENT {
  GUID diskId;
  uint32_t type;  // VDS_DET_*
  uint64_t ullOffset;
  uint64_t ullSize;
  GUID volumeId;
  GUID plexId;
  uint32_t memberIdx;
};

struct CREATE_PARTITION_PARAMETERS {
  uint32_t style;  // VDS_PST_*
  union {
    struct {
      uint8_t partitionType;
      int32_t bootIndicator;
    } MbrPartInfo;
    struct {
      GUID partitionType;
      GUID partitionId;
      uint64_t attributes;
      char16_t name[36];
    } GptPartInfo;
  };
};

struct CHANGE_ATTRIBUTES_PARAMETERS {
  uint32_t style;  // VDS_PST_GPT
  union {
    struct {
      int32_t bootIndicator;
    } MbrPartInfo;
    struct {
      uint64_t attributes;
    } GptPartInfo;
  };
};

struct CHANGE_PARTITION_TYPE_PARAMETERS {
  uint32_t style;
  union {
    struct {
      uint8_t partitionType;
    } MbrPartInfo;
    struct {
      GUID partitionType;
    } GptPartInfo;
  };
};

// What a finished operation gives back; type 0 for none.
struct VDS_ASYNC_OUTPUT {
  uint32_t type;
  union {
    struct {
      uint64_t ullOffset;
      GUID volumeId;
    } cp;  // a created partition
    struct {
      IUnknown* pVolumeUnk;
    } cv;  // a created volume
  };
};

class IVdsPack;

class IEnumVdsObject : public IUnknown {
 public:
  // Up to count objects (references the caller releases): S_OK when count
  // were given, S_FALSE when fewer (the end of the list).
  virtual HRESULT Next(uint32_t count, IUnknown** objects, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
};

class IVdsAsync : public IUnknown {
 public:
  virtual HRESULT Cancel() = 0;
  // The operation's result in *result and what it gave in *output.
  virtual HRESULT Wait(HRESULT* result, VDS_ASYNC_OUTPUT* output) = 0;
  virtual HRESULT QueryStatus(HRESULT* result, uint32_t* percentCompleted) = 0;
};

class IVdsProvider : public IUnknown {
 public:
  virtual HRESULT GetProperties(VDS_PROVIDER_PROP* properties) = 0;
};

class IVdsSwProvider : public IUnknown {
 public:
  virtual HRESULT QueryPacks(IEnumVdsObject** packs) = 0;
  // A new pack without disks.
  virtual HRESULT CreatePack(IVdsPack** pack) = 0;
};

class IVdsPack : public IUnknown {
 public:
  virtual HRESULT GetProperties(VDS_PACK_PROP* properties) = 0;
  virtual HRESULT GetProvider(IVdsProvider** provider) = 0;
  virtual HRESULT QueryVolumes(IEnumVdsObject** volumes) = 0;
  virtual HRESULT QueryDisks(IEnumVdsObject** disks) = 0;
  // Takes in an unallocated disk: a RAW one gets an empty table of style;
  // a dynamic pack lays it out as a dynamic disk.
  virtual HRESULT AddDisk(const GUID& diskId, uint32_t style, int32_t asHotSpare) = 0;
  // A dynamic volume of type over the input disks, each giving an extent
  // of its size; the Wait's output names it (cv.pVolumeUnk, a reference
  // the caller releases).
  virtual HRESULT CreateVolume(uint32_t type, const VDS_INPUT_DISK* disks, int32_t count,
                               uint32_t stripeSize, IVdsAsync** async) = 0;
};

class IVdsDisk : public IUnknown {
 public:
  virtual HRESULT GetProperties(VDS_DISK_PROP* properties) = 0;
  virtual HRESULT GetPack(IVdsPack** pack) = 0;
  // The disk's extents in offset order, in one CoTaskMemAlloc block (null
  // for none) that the caller frees.
  virtual HRESULT QueryExtents(VDS_DISK_EXTENT** extents, int32_t* count) = 0;
  // Rewrites an empty disk in the other style.
  virtual HRESULT ConvertStyle(uint32_t style) = 0;
};

class IVdsAdvancedDisk : public IUnknown {
 public:
  // Formats the partition at offset; done when *async's Wait gives its
  // result.
  virtual HRESULT FormatPartition(uint64_t offset, uint32_t type, const char16_t* label,
                                  uint32_t unitAllocationSize, int32_t force, int32_t quickFormat,
                                  int32_t enableCompression, IVdsAsync** async) = 0;
  // The letter of the volume on the partition at offset.
  virtual HRESULT AssignDriveLetter(uint64_t offset, char16_t letter) = 0;
  virtual HRESULT DeleteDriveLetter(uint64_t offset, char16_t letter) = 0;
  // Wipes the partitioning: the disk is RAW afterwards.
  virtual HRESULT Clean(int32_t force, int32_t forceOem, int32_t fullClean, IVdsAsync** async) = 0;
  virtual HRESULT ChangeAttributes(uint64_t offset,
                                   const CHANGE_ATTRIBUTES_PARAMETERS* parameters) = 0;
};

class IVdsAdvancedDisk2 : public IUnknown {
 public:
  virtual HRESULT ChangePartitionType(uint64_t offset, int32_t force,
                                      const CHANGE_PARTITION_TYPE_PARAMETERS* parameters) = 0;
};

class IVdsCreatePartitionEx : public IUnknown {
 public:
  virtual HRESULT CreatePartitionEx(uint64_t offset, uint64_t size, uint32_t align,
                                    const CREATE_PARTITION_PARAMETERS* parameters,
                                    IVdsAsync** async) = 0;
};

class IVdsVolumePlex : public IUnknown {
 public:
  virtual HRESULT GetProperties(VDS_VOLUME_PLEX_PROP* properties) = 0;
  // The plex's extents in VDS order, in one CoTaskMemAlloc block (null for
  // none) that the caller frees.
  virtual HRESULT QueryExtents(VDS_DISK_EXTENT** extents, int32_t* count) = 0;
};

class IVdsVolume : public IUnknown {
 public:
  virtual HRESULT GetProperties(VDS_VOLUME_PROP* properties) = 0;
  virtual HRESULT GetPack(IVdsPack** pack) = 0;
  virtual HRESULT QueryPlexes(IEnumVdsObject** plexes) = 0;
  // Only VDS_VF_INSTALLABLE is kept.
  virtual HRESULT SetFlags(uint32_t flags, int32_t revertOnClose) = 0;
};

class IVdsVolumeMF : public IUnknown {
 public:
  virtual HRESULT Format(uint32_t type, const char16_t* label, uint32_t unitAllocationSize,
                         int32_t force, int32_t quickFormat, int32_t enableCompression,
                         IVdsAsync** async) = 0;
  virtual HRESULT Mount() = 0;
  // bPermanent keeps the volume dismounted (VDS_VF_PERMANENTLY_DISMOUNTED)
  // until Mount.
  virtual HRESULT Dismount(int32_t force, int32_t permanent) = 0;
};

class IVdsService : public IUnknown {
 public:
  virtual HRESULT IsServiceReady() = 0;
  virtual HRESULT QueryProviders(uint32_t mask, IEnumVdsObject** providers) = 0;
  virtual HRESULT QueryUnallocatedDisks(IEnumVdsObject** disks) = 0;
};

class IVdsServiceLoader : public IUnknown {
 public:
  // machineName null: the local machine, the only one served.
  virtual HRESULT LoadService(const char16_t* machineName, IVdsService** service) = 0;
};

// An operation of the service already done with the scripted result of
// result.<operation> (S_OK without one); its Wait is recorded as
// "Wait <operation>". For the service's own operations and for tests.
IVdsAsync* NewVdsAsync(const std::string& operation);

}  // namespace platform
