// The disks of the emulated machine: image files in the machine root,
// described in machine.ini by one section per disk, numbered from 0:
//
//   [disk0]  image=disk0.img      image file, relative to the machine root
//            sectorSize=512       512 or 4096
//            physicalSectorSize=4096  512 or 4096 (default sectorSize);
//                                 "refuse": the disk refuses the query
//            bus=sata             scsi, atapi, ata, usb, sas, sata, nvme,
//                                 virtual or a STORAGE_BUS_TYPE number
//            vendor=  ACME        identity strings, kept as written
//            product=Disk
//            revision=1.0
//            serial=              empty: the disk reports no serial number
//            removable=0          1: removable medium
//            tracks=255 sectors=63  geometry (tracks per cylinder,
//                                 sectors per track)
//
// The image holds the partition table and the raw bytes of the partitions.
// Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DiskImage {
  uint32_t number;
  std::string path;  // host path of the image
  uint32_t sectorSize;
  uint32_t physicalSectorSize;  // 0: the disk refuses the alignment query
  uint32_t busType;             // STORAGE_BUS_TYPE
  std::string vendor, product, revision, serial;
  bool removable;
  uint32_t tracksPerCylinder;
  uint32_t sectorsPerTrack;
  uint64_t size;  // bytes of the image now
};

// The disks machine.ini lists, by number.
std::vector<DiskImage> DiskImages();
// One disk; false when machine.ini lists no such disk.
bool FindDiskImage(uint32_t number, DiskImage* disk);

// Raw access to an image: ERROR_SUCCESS or the Windows error; a
// read past the end is a failure (ERROR_HANDLE_EOF).
uint32_t ReadDiskBytes(const DiskImage& disk, uint64_t offset, void* data, size_t size);
uint32_t WriteDiskBytes(const DiskImage& disk, uint64_t offset, const void* data, size_t size);

}  // namespace platform
