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
#include <list>
#include <mutex>
#include <utility>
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

class YError;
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
  // Makes a removable disk one active NTFS partition over its first free
  // extent after a clean, formatted quickly with the label; the hot-plug
  // flag is cleared and the disk's volumes dismounted first. No free extent
  // after the clean throws (CRITICAL, 36). Pauses 10 s after the clean and
  // after creating the partition; nothing done is undone on a failure.
  void InitializeRemovableDiskDevice(const YDisk& disk, const YString& label) const;

  // The machine's EFI system partition given a free letter ("X:"), formatted
  // first when asked; and that letter taken away again.
  YString MountEFIPartition(bool format) const;
  void UnmountEFIPartition(const YString& drive) const;

  // Preparing a disk, in the order a restore takes: clean it, put it into
  // a basic pack, set its style, create each partition, set its signature.
  // Clean wipes the partitioning (OEM partitions too).
  void CleanDisk(const YDisk& disk) const;
  // A disk in no pack joins a new basic pack with its recorded style (a
  // RAW one as MBR); a disk in a basic pack is left; a dynamic disk throws
  // (SUP_EXC, 36); a failing CreatePack throws (VDS, HRESULT, COM).
  void InitializeBasicDisk(const YDisk& disk) const;
  // Converts the empty disk; a refused conversion is not reported.
  void SetDiskStyle(const YDisk& disk, uint32_t style) const;
  // At the offset rounded up to the sector, the length cut by the disk's
  // reserve; a GPT name reaches the service cut to 35 characters.
  void CreatePartition(const YDisk& disk, const YDisk::_tagPART_INFO& partition) const;
  // Of the partition starting at offset; its other fields are kept.
  void ChangeGptPartitionAttributes(const YDisk& disk, uint64_t offset, uint64_t attributes) const;
  void ChangeGptPartitionType(const YDisk& disk, uint64_t offset, const GUID& type) const;
  void ChangeMbrPartitionType(const YDisk& disk, uint64_t offset, const unsigned char& type) const;
  // The source's MBR signature or GPT disk id into the target's table,
  // through the drive layout; a target of the other style throws
  // (CRITICAL, 36) and is left unchanged.
  void SetDiskSignature(const YDisk& target, const YDisk& source) const;

  // Rebuilding a dynamic pack: cleans the destinations the map gives the
  // source disks, adds them (with their sources' styles) to the first
  // online dynamic pack or a new one, and returns its VDS id. A map that
  // holds none of the sources throws (CRITICAL, 64) before any clean.
  YWinUtil::YWinGuid CreateLdmPack(const std::vector<YDisk>& sources,
                                   const std::list<std::pair<YDisk, YDisk>>& restoreMap) const;
  // Formats the volume of the partition created from the record like the
  // source; the volume's VDS id.
  YWinUtil::YWinGuid FormatBasicVolume(const YDisk& disk, const YDisk::_tagPART_INFO& partition,
                                       const YVolume& source, bool quick) const;
  // Re-creates the dynamic source volume in the first online dynamic pack
  // (the pack id is not consulted) with one input disk per source extent,
  // flags a boot or system volume installable, marks a boot volume's new
  // extents active on MBR disks, formats it like the source; its VDS id.
  YWinUtil::YWinGuid CreateAndFormatDynamicVolume(
      const YWinUtil::YWinGuid& packId, const YVolume& source,
      const std::list<std::pair<YDisk, YDisk>>& restoreMap) const;
  // Sets the boot indicator of the MBR entry where the disk's new data
  // extent (the first matching none of prior) starts; a GPT disk is left.
  void MarkMbrDynamicDiskExtentAsActive(
      const YWinUtil::YWinGuid& diskId, const YVolumePlex::_tagEXTENT_INFO& extent,
      const std::vector<YVolumePlex::_tagEXTENT_INFO>& prior) const;

  // Volume queries of the volume and mount managers; a volume no pack
  // holds throws (SUP_EXC, 64), a failing query (CRITICAL, HRESULT, COM).
  uint32_t GetVolumeFlags(const YString& volume);
  // Mounts the volume again; the service's answer is not examined.
  void Mount(const YString& volume);
  YString GetVolumeDeviceName(const YString& volume);
  // Appends the volume's plexes from VDS with their extents; those
  // appended before a failure stay.
  void GetVolumePlexes(const YString& volume, std::vector<YVolumePlex>& plexes);
  // The type of the dynamic volume the path names; VDS_VT_SIMPLE (10) for
  // every other volume.
  uint32_t GetVolumeType(const YString& volume);
  // Gives the volume of that VDS id the source volume's GUID.
  void SetVolumeGuid(const YWinUtil::YWinGuid& volumeId, const YVolume& source) const;

  // Trace forms of the records the operations trace.
  static YString TraceText(const YVolumePlex::_tagEXTENT_INFO& extent);
  static YString TraceText(const YDisk::_tagPART_INFO& partition);
  static YString TraceText(const platform::PARTITION_INFORMATION_EX& entry);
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
  void GetVolumePlexExtentList(YComPtr<platform::IVdsVolumePlex> plex,
                               std::vector<YVolumePlex::_tagEXTENT_INFO>& extents) const;
  void AddVolumePlexExtentList(YComPtr<platform::IVdsVolumePlex> plex, YVolumePlex& record) const;

  // The first online pack of the dynamic provider; none (CRITICAL, 64).
  void FindDynamicPackInterface(YComPtr<platform::IVdsPack>& pack) const;
  // The first pack of the basic provider, or a new one when the provider
  // gives an empty answer; no answer (CRITICAL, 64).
  void FindBasicProviderPackInterface(YComPtr<platform::IVdsPack>& pack) const;
  // The volume of the disk's pack whose plex is one extent at the offset
  // and length as CreatePartition adjusts them; none (CRITICAL, 64), the
  // out pointer left.
  void FindBasicVolumeInterface(const YDisk& disk, uint64_t offset, uint64_t length,
                                YComPtr<platform::IVdsVolume>& volume) const;
  void FindBasicVolumeInterface(const YDisk& disk, const YDisk::_tagPART_INFO& partition,
                                YComPtr<platform::IVdsVolume>& volume) const;
  // Dismounts (forced, not permanent) every basic volume with a data
  // extent on the disk; extents without one are skipped.
  void DismountAllDiskVolumes(const YDisk& disk) const;

  YComPtr<platform::IVdsAdvancedDisk2> GetIVdsAdvancedDisk2Ptr(const YDisk& disk) const;
  YWinUtil::YWinGuid GetDiskId(uint32_t diskNumber) const;
  // The volume of that VDS id, or of that path, in any pack.
  void FindVolumeInterface(const YWinUtil::YWinGuid& id,
                           YComPtr<platform::IVdsVolume>& volume) const;
  void FindVolumeInterface(const YString& path, YComPtr<platform::IVdsVolume>& volume) const;
  // Formats with the source's file system, label, cluster size and
  // compression after a 10 s pause; a file system the service does not
  // know leaves the volume as it is, without error.
  void FormatVolume(YComPtr<platform::IVdsVolumeMF>& volume, const YVolume& source,
                    bool quick) const;
  void FormatVolume(YComPtr<platform::IVdsVolume>& volume, const YVolume& source, bool quick) const;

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
  void AppendExtents(const platform::VDS_DISK_EXTENT* array, int32_t count,
                     std::vector<YVolumePlex::_tagEXTENT_INFO>& extents) const;
  void Trace(const YString& text) const;
  void TraceAt(uint32_t level, const YString& text) const;
  void Trace(const YString& text, const YError& error) const;
  void TraceCritical(const YString& text) const;
  void TraceCritical(const YString& text, const YError& error) const;
  template <typename Key>
  void FindVolume(const Key& key, YComPtr<platform::IVdsVolume>& volume) const;
  void ChangePartitionType(const YDisk& disk, uint64_t offset,
                           const platform::CHANGE_PARTITION_TYPE_PARAMETERS& parameters,
                           const YString& typeText, const char* function) const;

  mutable YComPtr<platform::IVdsServiceLoader> m_loader;
  mutable YComPtr<platform::IVdsService> m_service;
  mutable platform::COSERVERINFO m_serverInfo;
  mutable platform::MULTI_QI m_query;
  mutable bool m_initialized = false;
  mutable std::mutex m_initializeMutex;
};

}  // namespace TQ
