// The device tree of the emulated machine, as the device installation and
// configuration manager stand-ins see it: the root node, a storage
// controller with one disk device per disk image (platform/disk_images.h),
// and the further devices of devices.ini in the machine root:
//
//   [nic0]                          one section per device (any name)
//   id=PCI\VEN_8086&DEV_100E\3&0&0  instance id (required, unique)
//   classGuid={4d36e972-e325-11ce-bfc1-08002be10318}
//   class=Net                       setup class name
//   description=Network adapter     device description
//   manufacturer=Intel
//   friendlyName=                   empty: none
//   service=e1000
//   hardwareIds=PCI\VEN_8086&DEV_100E,PCI\VEN_8086
//   parent=ROOT\...                 instance id of the parent; default the root
//   driverKey=0001                  driver key "{classGuid}\0001"; empty: none
//   interfaces={guid},{guid}        device interfaces the device exposes
//   driver=description|manufacturer|provider|inf file|section|version
//                                   one line per entry of its driver list,
//                                   in order; version "a.b.c.d"
//   installedDriver=...             the driver installed on the device, in
//                                   the driver= form; empty: none
//   detailError=234                 SetupDiGetDriverInfoDetailW fills the
//                                   record and then fails with this error
//
// The tree is read at first use, by Rescan (a re-enumeration of the root)
// and when the machine is reloaded. Device-node numbers stay with their
// instance id for the life of the process. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

struct DeviceDriver {
  std::string description, manufacturer, provider, infFile, section;
  uint64_t version;  // a.b.c.d as four 16-bit parts, a highest
};

struct DeviceNode {
  uint32_t devInst;
  uint32_t parent;  // 0 for the root
  std::string instanceId;
  GUID classGuid;
  std::string className, description, manufacturer, friendlyName, service;
  std::vector<std::string> hardwareIds;
  std::string driverKey;  // "{class GUID}\NNNN"; empty: none
  // Interfaces the device exposes, each with its device path.
  struct Interface {
    GUID guid;
    std::string path;
  };
  std::vector<Interface> interfaces;
  std::vector<DeviceDriver> drivers;
  std::vector<DeviceDriver> installed;  // none or one
  uint32_t detailError = 0;
  int32_t diskNumber;  // the disk image it is; -1 for other devices
};

// GUID_DEVINTERFACE_DISK and the disk drive setup class.
extern const GUID kDiskInterfaceGuid;
extern const GUID kDiskDriveClassGuid;

// The tree now, root first; the same snapshot until the next read.
std::shared_ptr<const std::vector<DeviceNode>> DeviceTree();
// One node of the tree now; false when there is no such node.
bool FindDeviceNode(uint32_t devInst, DeviceNode* node);
// Reads the disk images and devices.ini again.
void RescanDevices();
// The disk whose interface path this is ("\\?\...#{disk interface}",
// without regard to case); false for any other path.
bool DiskOfInterfacePath(const std::string& path, uint32_t* disk);

}  // namespace platform
