// The support library's client of the Virtual Disk Service: one object per
// process, held by the process-global object. It connects at the first
// call that needs the service and keeps the connection until it goes.
//
// Failures throw TQ::YError from source "sup++\win\YVdsApi": a failing
// HRESULT (CRITICAL, the HRESULT, COM); a failing support-library call
// (CRITICAL, its status); a provider or disk not found (SUP_EXC, 64); the
// service on Windows 0x501 or older (VDS, 105). The calling thread must
// have initialised COM. Only the first connection is guarded; otherwise
// one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/vds.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_com_ptr.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_ldm_pack.h"
#include "sup++/win/y_volume_plex.h"
#include "sup++/win/y_win_guid.h"

namespace TQ {

class YVolume;

class YVdsApi : public YBase {
 public:
  YVdsApi();
  ~YVdsApi() override;

  YVdsApi(const YVdsApi&) = delete;
  YVdsApi& operator=(const YVdsApi&) = delete;

  // Connects on first use; throws (VDS, 105) on every call on 0x501 or
  // older, and a failed connection is tried again at the next call.
  void Initialize() const;

  // Whether VDS reports fixed media for the disk.
  bool IsDiskFixed(uint32_t diskNumber) const;
  // Sets the disk's DeviceHotplug flag, leaving the rest of its record.
  void SetDiskHotplugFlag(const YDisk& disk, bool hotplug) const;
  // 0 MBR -> 1, 1 GPT -> 2; anything else (CRITICAL, 36).
  uint32_t GetVdsPartitionStyle(uint32_t style) const;

  // Appends each online pack of the dynamic providers with its member disk
  // numbers, in provider, then pack order; what was appended before a
  // failure stays.
  void GetLdmPackList(std::vector<YLdmPack>& packs) const;
  // Whether the disk's first data extent starts in its first sector (a file
  // system without a partition table). The extent list's failures
  // 0x80042444 and 0x80042519 give false; any other failure throws.
  bool IsDiskSuperFloppy(uint32_t diskNumber) const;
  bool IsDiskSuperFloppy(const YDisk& disk) const;

  // The machine's EFI system partition given a free letter ("X:"), formatted
  // first when asked; and that letter taken away again.
  YString MountEFIPartition(bool format) const;
  void UnmountEFIPartition(const YString& drive) const;

  // Volume queries of the volume and mount managers.
  uint32_t GetVolumeFlags(const YString& volume);
  void Mount(const YString& volume);
  YString GetVolumeDeviceName(const YString& volume);
  void GetVolumePlexes(const YString& volume, std::vector<YVolumePlex>& plexes);
  uint32_t GetVolumeType(const YString& volume);

  // Trace forms of the records the operations trace.
  static YString TraceText(const YVolumePlex::_tagEXTENT_INFO& extent);
  static YString TraceText(const YDisk::_tagPART_INFO& partition);
  static YString TraceText(const GUID& guid);
  static YString TraceText(const YDisk& disk);
  static YString TraceText(const YVolume& volume);

 protected:
  // Blocks until the operation ends; its failing result is thrown. The
  // result record may be null.
  void WaitForAsyncOperations(YComPtr<platform::IVdsAsync>& async,
                              platform::VDS_ASYNC_OUTPUT* output) const;
  void FindProvider(const YWinUtil::YWinGuid& id,
                    YComPtr<platform::IVdsSwProvider>& provider) const;
  void FindDynamicProvider(YComPtr<platform::IVdsSwProvider>& provider) const;
  void FindBasicProvider(YComPtr<platform::IVdsSwProvider>& provider) const;
  // Unallocated disks first, then each pack of each provider.
  void FindDiskInterface(uint32_t diskNumber, YComPtr<platform::IVdsDisk>& disk) const;
  void FindDiskInterface(const YWinUtil::YWinGuid& id, YComPtr<platform::IVdsDisk>& disk) const;
  // Each leaves the out pointer as it was when nothing matches.
  bool FindDiskInterface_Internal(YComPtr<platform::IEnumVdsObject>& disks, uint32_t diskNumber,
                                  YComPtr<platform::IVdsDisk>& disk) const;
  bool FindDiskInterface_Internal(YComPtr<platform::IEnumVdsObject>& disks,
                                  const YWinUtil::YWinGuid& id,
                                  YComPtr<platform::IVdsDisk>& disk) const;
  bool FindVolumeInterface_Internal(YComPtr<platform::IEnumVdsObject>& volumes,
                                    const YWinUtil::YWinGuid& id,
                                    YComPtr<platform::IVdsVolume>& volume) const;
  bool FindVolumeInterface_Internal(YComPtr<platform::IEnumVdsObject>& volumes, const YString& path,
                                    YComPtr<platform::IVdsVolume>& volume) const;

  // The size left of a partition at offset so that the disk keeps its
  // reserve at the end, in whole sectors. (CRITICAL, 36) for a sector
  // size of 0 and an offset whose reserve passes the disk's end.
  uint64_t AdjustForReservedSpace(const YDisk& disk, uint64_t offset, uint64_t size) const;
  // The offset rounded up to the alignment; (CRITICAL, 36) for 0.
  uint64_t AdjustForAlignment(uint32_t alignment, uint64_t offset) const;
  // VDS_FILE_SYSTEM_TYPE of "ntfs", "fat16", "fat32", "fat", "refs" (any
  // case); anything else (CRITICAL, 36).
  uint32_t GetFilesystemTypeFromString(const YString& name) const;
  // The first EFI system partition of the first GPT disk that has one.
  bool FindEFIPartition(YDisk& disk, YDisk::_tagPART_INFO& partition) const;
  // That partition and its disk's advanced interface; none found throws
  // (CRITICAL, 36) with notFound.
  void FindEFIPartitionDisk(YDisk::_tagPART_INFO& partition,
                            YComPtr<platform::IVdsAdvancedDisk>& advanced, const char* function,
                            const char* notFound) const;
  // Appends the numbers of the enumeration's disk devices that have a path.
  void GetDiskList(YComPtr<platform::IEnumVdsObject>& disks, std::vector<uint32_t>& numbers) const;
  // The Windows number of the disk of that VDS id; a failing lookup of its
  // path throws (CRITICAL, that status).
  uint32_t GetDiskIndex(const YWinUtil::YWinGuid& vdsDiskId) const;
  // Appends the disk's extents in VDS order; an extent whose disk cannot be
  // resolved ends the list with that error, the earlier ones appended.
  void GetVolumePlexExtentList(YComPtr<platform::IVdsDisk> disk,
                               std::vector<YVolumePlex::_tagEXTENT_INFO>& extents) const;

  // The disk's VDS properties; their strings freed, the device path kept.
  struct DiskProperties {
    GUID id;
    uint32_t deviceType;
    uint32_t mediaType;
    bool hasDevicePath;
    YString devicePath;
  };
  DiskProperties GetDiskProperties(YComPtr<platform::IVdsDisk>& disk, const char* function) const;
  // The first disk of the enumeration that matches, into disk.
  bool SearchDiskEnumeration(YComPtr<platform::IEnumVdsObject>& disks,
                             YComPtr<platform::IVdsDisk>& disk,
                             const std::function<bool(const DiskProperties&)>& matches) const;

 private:
  void Trace(const YString& text) const;

  mutable YComPtr<platform::IVdsServiceLoader> m_loader;
  mutable YComPtr<platform::IVdsService> m_service;
  mutable platform::COSERVERINFO m_serverInfo;
  mutable platform::MULTI_QI m_query;
  mutable bool m_initialized = false;
  mutable std::mutex m_initializeMutex;
};

}  // namespace TQ
