// Making a removable disk bootable: a superfloppy (a file system from
// sector 0, no partition table) becomes an MBR disk with one active NTFS
// partition, and the MBR boot code of the disk the machine boots from is
// copied onto it. One instance lives in the process-global object; it has
// no state.
//
// Failures throw TQ::YError from source "sup++\win\YRemovableDiskUtil",
// each traced at CRITICAL: a failing support-library call (CRITICAL, its
// status); a short read of the boot disk's sector 0 (CRITICAL, 18); a
// short write of the target's (CRITICAL, 19); the Virtual Disk Service's
// errors as TQ::YVdsApi throws them. The disk service members need COM
// initialised on the calling thread.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/win/y_disk.h"

namespace TQ {

class YVolume;

class YRemovableDiskUtil : public YBase {
 public:
  YRemovableDiskUtil();
  YRemovableDiskUtil(const YRemovableDiskUtil& other);
  YRemovableDiskUtil& operator=(const YRemovableDiskUtil& other);
  ~YRemovableDiskUtil() override;

  // Whether the disk of the volume's first extent is a superfloppy, as the
  // process-wide disk service client answers.
  bool IsSuperfloppy(const YVolume& volume) const;
  // True exactly when the first byte of the disk's sector 0 is 0. A disk
  // that cannot be opened or read throws its status; a short read (CRITICAL,
  // 18).
  bool HasValidBootCode(const YDisk& disk) const;
  bool HasValidBootCode(const YVolume& volume) const;
  // Bytes 0-439 (the boot code) of the boot volume's disk's sector 0 over
  // the target's, which keeps its signature and partition table. The whole
  // sector is written, the only change to the target, in the last step.
  void CopyBootSector(const YDisk& target) const;
  void CopyBootSector(const YVolume& volume) const;
  // Marks the partition active. A refusal throws the thread's last Windows
  // error (Win32), or the marking's status (own kind) when that error is 0.
  void MakePartitionActive(uint32_t diskNumber, uint32_t partitionNumber) const;
  void MakePartitionActive(const YDisk& disk, const YDisk::_tagPART_INFO& partition) const;
  // A superfloppy is made a one-partition disk labelled like the volume
  // first; then the boot code is copied onto the volume's disk.
  void PrepareForBoot(const YVolume& volume) const;

 private:
  // The disk of the first extent of the volume's first plex.
  YDisk GetVolumeDisk(const YVolume& volume) const;
  void TraceCritical(const YString& text) const;
};

}  // namespace TQ
