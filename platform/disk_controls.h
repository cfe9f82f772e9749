// The device controls of the machine's disks and partitions, answered from
// the disk images and written in the Windows byte layout. A disk is the
// device "\Device\HarddiskN\Partition0", one of its partitions
// "\Device\HarddiskN\PartitionM"; "\\.\PhysicalDriveN" names the disk.
//
// Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <string>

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
  IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080,
  IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400,
  IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804,
  IOCTL_STORAGE_EJECT_MEDIA = 0x002D4808,
  FSCTL_LOCK_VOLUME = 0x00090018,
  FSCTL_UNLOCK_VOLUME = 0x0009001C,
  FSCTL_DISMOUNT_VOLUME = 0x00090020,
};

// The controls of partition M of disk N (0: the whole disk).
DeviceHandler DiskDeviceHandler(uint32_t disk, uint32_t partition);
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

}  // namespace platform
