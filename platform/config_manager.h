// The configuration manager functions of cfgmgr32.dll over the machine's
// device tree (platform/device_tree.h), with the Windows calling shapes.
// They answer CR_* codes and leave the thread's last error alone.
// Properties are numbered as CM_DRP_* (the SPDRP_* number plus one).
// Safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

enum : uint32_t {
  CR_SUCCESS = 0x00,
  CR_INVALID_POINTER = 0x03,
  CR_INVALID_FLAG = 0x04,
  CR_INVALID_DEVNODE = 0x05,
  CR_NO_SUCH_DEVNODE = 0x0D,
  CR_BUFFER_SMALL = 0x1A,
  CR_NO_SUCH_VALUE = 0x25,
  CM_DRP_DEVICEDESC = 0x01,
  CM_DRP_DRIVER = 0x0A,
  CM_LOCATE_DEVNODE_NORMAL = 0,
};

typedef uint32_t (*CM_Get_ParentFn)(uint32_t* parent, uint32_t node, uint32_t flags);
typedef uint32_t (*CM_Get_Device_IDWFn)(uint32_t node, char16_t* buffer, uint32_t units,
                                        uint32_t flags);
typedef uint32_t (*CM_Get_DevNode_Registry_PropertyWFn)(uint32_t node, uint32_t property,
                                                        uint32_t* type, void* buffer,
                                                        uint32_t* length, uint32_t flags);

uint32_t CM_Get_Parent(uint32_t* parent, uint32_t node, uint32_t flags);
uint32_t CM_Get_Device_IDW(uint32_t node, char16_t* buffer, uint32_t units, uint32_t flags);
// *length: the buffer's bytes in, the value's bytes out (also when it does
// not fit: CR_BUFFER_SMALL).
uint32_t CM_Get_DevNode_Registry_PropertyW(uint32_t node, uint32_t property, uint32_t* type,
                                           void* buffer, uint32_t* length, uint32_t flags);
// The node of an instance id; a null or empty id is the root.
uint32_t CM_Locate_DevNodeW(uint32_t* node, const char16_t* instanceId, uint32_t flags);
// Enumerates the node again: the device tree is read anew.
uint32_t CM_Reenumerate_DevNode(uint32_t node, uint32_t flags);

}  // namespace platform
