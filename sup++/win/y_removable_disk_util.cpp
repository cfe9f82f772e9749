/*
 * Reads and rewrites sector 0 of disks through raw device handles, and leaves questions of disk
 * layout to the disk service client in the process-global object. A volume passed in is first
 * reduced to a single disk, and the work goes on with that disk. PrepareForBoot joins the parts:
 * it has a superfloppy partitioned, then copies the boot code. Marking a partition active is a
 * separate call that it does not make itself. Nothing is kept between calls, and device handles
 * live in local objects of the methods that open them.
 */
#include "sup++/win/y_removable_disk_util.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "platform/host_error.h"
#include "platform/types.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_handle.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_disk.h"
#include "sup/winext/win_ext_file.h"

namespace TQ {

namespace {

constexpr char kFile[] = "sup++\\win\\YRemovableDiskUtil";
constexpr char kSectorBuffer[] = "Sup++: Removable disk device boot sector";
constexpr uint32_t kOpenRead = 13;       // read, shared read and write, existing
constexpr uint32_t kOpenReadWrite = 15;  // read and write, shared, existing
constexpr uint32_t kShortRead = 18;
constexpr uint32_t kShortWrite = 19;
// Bytes 440-511 of sector 0 (disk signature, partition table, boot
// signature) belong to the disk.
constexpr uint32_t kBootCodeSize = 440;

YString Decimal(uint32_t value) { return YString(std::to_string(value)); }

[[noreturn]] void Raise(uint32_t code, uint32_t line, const char* function) {
  YRaise(CRITICAL, code, YERROR_KIND_STATUS, line, kFile, function);
}

// Turns a missing global object into an error, so that callers can use the reference without a
// test.
YGlobal& Global(const char* function) {
  YGlobal* global = SvcGetGlobal();
  if (!global) YRaise(SUP_EXC, SVC_NOT_SUPPORTED, YERROR_KIND_STATUS, __LINE__, kFile, function);
  return *global;
}

// The handle is written straight into the caller's device object, which owns it from then on.
void OpenDisk(const YDisk& disk, uint32_t mode, YWinUtil::YWinHandle& device,
              const char* function) {
  const uint32_t status = SvcExtOpenFile(disk.GetPathString().c_str(), mode, device.Pointer());
  if (status != SVC_OK) Raise(status, __LINE__, function);
}

// Sector 0 of the disk into buffer, sized to the disk's sector; the count
// read. A failing read throws its status.
uint32_t ReadFirstSector(HANDLE device, const YDisk& disk, YHeapPtr<unsigned char>& buffer,
                         const char* function) {
  const uint32_t size = disk.GetSectorSize();
  buffer.Resize(size, false);
  // What a short read leaves is never taken for the disk's bytes.
  std::memset(buffer.GetVoidPtr(), 0, size);
  const uint64_t offset = 0;
  // Goes in as the bytes wanted and comes back as the bytes read.
  uint32_t length = size;
  const uint32_t status = SvcExtReadFile(device, &offset, &length, buffer.GetVoidPtr());
  if (status != SVC_OK) Raise(status, __LINE__, function);
  // A short read is left to the caller to judge: HasValidBootCode needs just one byte,
  // CopyBootSector the whole sector.
  return length;
}

}  // namespace

YRemovableDiskUtil::YRemovableDiskUtil() : YBase("YRemovableDiskUtil", true) {}

// There is no state of its own to copy, only the base class.
YRemovableDiskUtil::YRemovableDiskUtil(const YRemovableDiskUtil& other) : YBase(other) {}

YRemovableDiskUtil& YRemovableDiskUtil::operator=(const YRemovableDiskUtil& other) {
  YBase::operator=(other);
  return *this;
}

YRemovableDiskUtil::~YRemovableDiskUtil() {}

void YRemovableDiskUtil::TraceCritical(const YString& text) const {
  // typeid(*this) gives the class of the actual object, so a derived class traces under its own
  // name.
  ClassTrace(CRITICAL, YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text);
}

YDisk YRemovableDiskUtil::GetVolumeDisk(const YVolume& volume) const {
  // The volume must have a plex with an extent. Of a volume that spans several disks, only the one
  // with the first extent is looked at.
  return YDisk(volume.GetPlex(0).GetExtent(0).diskIndex);
}

bool YRemovableDiskUtil::IsSuperfloppy(const YVolume& volume) const {
  const YDisk disk = GetVolumeDisk(volume);
  return Global("TQ::YRemovableDiskUtil::IsSuperfloppy").GetVdsApi().IsDiskSuperFloppy(disk);
}

bool YRemovableDiskUtil::HasValidBootCode(const YDisk& disk) const {
  static const char kFunction[] = "TQ::YRemovableDiskUtil::HasValidBootCode";
  YWinUtil::YWinHandle device;
  OpenDisk(disk, kOpenRead, device, kFunction);
  YHeapPtr<unsigned char> sector(kSectorBuffer);
  // A short read has no byte 0 to judge by.
  if (ReadFirstSector(device, disk, sector, kFunction) == 0) Raise(kShortRead, __LINE__, kFunction);
  device.Reset();
  return static_cast<const unsigned char*>(sector.GetVoidPtr())[0] == 0;
}

bool YRemovableDiskUtil::HasValidBootCode(const YVolume& volume) const {
  return HasValidBootCode(GetVolumeDisk(volume));
}

// Reads both sectors in full before the single write, so a failure up to that point leaves the
// target as it was.
void YRemovableDiskUtil::CopyBootSector(const YDisk& target) const {
  static const char kFunction[] = "TQ::YRemovableDiskUtil::CopyBootSector";
  const YVolume bootVolume(YWinUtil::GetBootVolume());
  const YDisk bootDisk = GetVolumeDisk(bootVolume);
  YHeapPtr<unsigned char> boot(kSectorBuffer);
  {
    // The block closes the boot disk before the target is opened for writing.
    YWinUtil::YWinHandle device;
    OpenDisk(bootDisk, kOpenRead, device, kFunction);
    if (ReadFirstSector(device, bootDisk, boot, kFunction) < bootDisk.GetSectorSize()) {
      TraceCritical("Failed to read boot sector from boot disk " + YVdsApi::TraceText(bootVolume));
      Raise(kShortRead, __LINE__, kFunction);
    }
  }

  YWinUtil::YWinHandle device;
  OpenDisk(target, kOpenReadWrite, device, kFunction);
  YHeapPtr<unsigned char> sector(kSectorBuffer);
  const uint32_t size = target.GetSectorSize();
  // The target's own bytes after the boot code must be what is written back.
  if (ReadFirstSector(device, target, sector, kFunction) < size)
    Raise(kShortRead, __LINE__, kFunction);
  // Both buffers must hold at least 440 bytes. The sector sizes may differ, since only this part
  // is taken: with a target sector of 512 bytes, bytes 440 to 511 remain the target's own.
  std::memcpy(sector.GetVoidPtr(), boot.GetVoidPtr(), kBootCodeSize);

  // A raw disk takes whole sectors: the target's whole sector 0 goes back.
  const uint64_t offset = 0;
  uint32_t length = size;
  const uint32_t status = SvcExtWriteFile(device, &offset, &length, sector.GetVoidPtr());
  if (status != SVC_OK) Raise(status, __LINE__, kFunction);
  // A write can report success and still have stored less than asked, so the count is checked as
  // well.
  if (length < size) {
    TraceCritical("Failed to update removable disk with boot sector");
    Raise(kShortWrite, __LINE__, kFunction);
  }
}

void YRemovableDiskUtil::CopyBootSector(const YVolume& volume) const {
  CopyBootSector(GetVolumeDisk(volume));
}

void YRemovableDiskUtil::MakePartitionActive(uint32_t diskNumber, uint32_t partitionNumber) const {
  static const char kFunction[] = "TQ::YRemovableDiskUtil::MakePartitionActive";
  const uint32_t status = SvcExtMarkPartitionActive(diskNumber, partitionNumber);
  if (status == SVC_OK) return;
  // Must be read before the tracing, whose own system calls could replace the thread's last error.
  const uint32_t lastError = platform::GetLastError();
  TraceCritical("Failed to mark partition " + Decimal(partitionNumber) + " active on disk " +
                Decimal(diskNumber) + " " + Decimal(lastError));
  // A last error of 0 would map to success.
  if (lastError == 0) Raise(status, __LINE__, kFunction);
  // The Windows error says more than the status, so it is the one thrown, marked as Win32.
  YRaise(CRITICAL, lastError, YERROR_KIND_WIN32, __LINE__, kFile, kFunction);
}

void YRemovableDiskUtil::MakePartitionActive(const YDisk& disk,
                                             const YDisk::_tagPART_INFO& partition) const {
  // Both numbers are passed on as the disk and partition objects hold them.
  MakePartitionActive(disk.GetIndex(), partition.index);
}

// The order matters: partitioning writes a new sector 0, so boot code copied earlier would be
// lost. A disk that already has a partition table goes straight to the copying. No step is undone
// when a later one throws.
void YRemovableDiskUtil::PrepareForBoot(const YVolume& volume) const {
  const YDisk disk = GetVolumeDisk(volume);
  const YVdsApi& vds = Global("TQ::YRemovableDiskUtil::PrepareForBoot").GetVdsApi();
  if (vds.IsDiskSuperFloppy(disk)) vds.InitializeRemovableDiskDevice(disk, volume.GetLabel());
  // Works out the disk from the volume again, and so relies on the volume still naming the same
  // disk index after the partitioning.
  CopyBootSector(volume);
}

}  // namespace TQ
