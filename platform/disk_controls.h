// The device controls of the machine's disks and partitions, answered from
// the disk images and written in the Windows byte layout. A disk's hot-plug
// record (STORAGE_HOTPLUG_INFO) is kept in "diskN.hotplug" in the machine
// root; until it is set, MediaRemovable follows removable= and
// DeviceHotplug is 1 on the USB bus. A disk is the
// device "\Device\HarddiskN\Partition0", one of its partitions
// "\Device\HarddiskN\PartitionM"; "\\.\PhysicalDriveN" names the disk.
//
// Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/disk_images.h"
#include "platform/handles.h"

namespace platform {

enum : uint32_t {
  IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000,
  IOCTL_DISK_GET_PARTITION_INFO = 0x00074004,
  IOCTL_DISK_SET_PARTITION_INFO = 0x0007C008,
  IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400C,
  IOCTL_DISK_SET_DRIVE_LAYOUT = 0x0007C010,
  IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048,
  IOCTL_DISK_SET_PARTITION_INFO_EX = 0x0007C04C,
  IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050,
  IOCTL_DISK_SET_DRIVE_LAYOUT_EX = 0x0007C054,
  IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0,
  IOCTL_DISK_UPDATE_PROPERTIES = 0x00070140,
  IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080,
  IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400,
  IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804,
  IOCTL_STORAGE_EJECT_MEDIA = 0x002D4808,
  IOCTL_STORAGE_GET_HOTPLUG_INFO = 0x002D0C14,
  IOCTL_STORAGE_SET_HOTPLUG_INFO = 0x002DCC18,
  FSCTL_LOCK_VOLUME = 0x00090018,
  FSCTL_UNLOCK_VOLUME = 0x0009001C,
  FSCTL_DISMOUNT_VOLUME = 0x00090020,
};

// The controls of partition M of disk N (0: the whole disk).
DeviceHandler DiskDeviceHandler(uint32_t disk, uint32_t partition);
// The raw bytes of partition M of disk N (0: the whole disk), read from
// the image; ERROR_NOT_READY while an ejected medium is out.
DeviceReader DiskDeviceReader(uint32_t disk, uint32_t partition);
// Writes to partition M of disk N (0: the whole disk) in its image, as a
// raw disk takes them: whole sectors at sector offsets inside the device;
// any other size or offset gives ERROR_INVALID_PARAMETER, nothing written.
// ERROR_NOT_READY while an ejected medium is out.
DeviceWriter DiskDeviceWriter(uint32_t disk, uint32_t partition);
// Where partition M of disk N lies in its image (0: the whole image).
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing disk or partition, or
// the error of reading the table.
uint32_t PartitionRange(uint32_t disk, uint32_t partition, DiskImage* image, uint64_t* offset,
                        uint64_t* length);
// Reads size bytes at offset of a range of an image: *done 0 past its end.
uint32_t ReadImageRange(const DiskImage& image, uint64_t rangeOffset, uint64_t rangeLength,
                        uint64_t offset, void* data, uint32_t size, uint32_t* done);
// Disk and partition of "\Device\HarddiskN\PartitionM" (any case); false
// for another name.
bool ParseDiskTarget(const std::string& target, uint32_t* disk, uint32_t* partition);
// Registers "\\.\PhysicalDriveN" for each disk of machine.ini (after a
// change of the description, again).
void RegisterDiskDevices();

// Test seams: a busy disk refuses its lock; an ejected removable medium
// stays out (ERROR_NOT_READY) until restored.
void SetDiskBusy(uint32_t disk, bool busy);
void RestoreDiskMedium(uint32_t disk);
// The next read (write) of a handle on disk N or one of its partitions
// moves at most bytes and reports that count as done: a short transfer.
// One transfer each; a cut write writes the first bytes only.
void CutNextDiskRead(uint32_t disk, uint32_t bytes);
void CutNextDiskWrite(uint32_t disk, uint32_t bytes);
// The disk refuses IOCTL_STORAGE_SET_HOTPLUG_INFO with error (0: accepts).
void RefuseDiskHotplug(uint32_t disk, uint32_t error);

}  // namespace platform
