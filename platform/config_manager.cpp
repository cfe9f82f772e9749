/*
 * Answers device queries by looking a node up in the device tree and copying one of its fields out
 * as UTF-16. Arguments are checked first, pointers before flags in the functions that take both,
 * and the node after them. The functions keep no state of their own; only CM_Reenumerate_DevNode
 * has the tree read again.
 */
#include "platform/config_manager.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/device_tree.h"
#include "platform/registry.h"
#include "platform/utf16_text.h"

namespace platform {

uint32_t CM_Get_Parent(uint32_t* parent, uint32_t node, uint32_t flags) {
  if (!parent) return CR_INVALID_POINTER;
  *parent = 0;
  if (flags) return CR_INVALID_FLAG;
  DeviceNode found;
  if (!FindDeviceNode(node, &found)) return CR_INVALID_DEVNODE;
  // A parent of 0 marks the root, which is told apart from an unknown node by its code.
  if (found.parent == 0) return CR_NO_SUCH_DEVNODE;
  *parent = found.parent;
  return CR_SUCCESS;
}

uint32_t CM_Get_Device_IDW(uint32_t node, char16_t* buffer, uint32_t units, uint32_t flags) {
  if (!buffer) return CR_INVALID_POINTER;
  if (flags) return CR_INVALID_FLAG;
  DeviceNode found;
  if (!FindDeviceNode(node, &found)) return CR_INVALID_DEVNODE;
  // PutUtf16Text takes the length by pointer, so it gets a copy of units; the needed size is not
  // passed back.
  uint32_t length = units;
  return PutUtf16Text(found.instanceId, buffer, &length) ? CR_SUCCESS : CR_BUFFER_SMALL;
}

uint32_t CM_Get_DevNode_Registry_PropertyW(uint32_t node, uint32_t property, uint32_t* type,
                                           void* buffer, uint32_t* length, uint32_t flags) {
  // A null buffer is allowed with a length of 0. That is the size query: it ends in
  // CR_BUFFER_SMALL with the needed bytes in *length.
  if (!length || (!buffer && *length)) return CR_INVALID_POINTER;
  if (flags) return CR_INVALID_FLAG;
  DeviceNode found;
  if (!FindDeviceNode(node, &found)) return CR_INVALID_DEVNODE;
  std::string text;
  if (property == CM_DRP_DEVICEDESC)
    text = found.description;
  else if (property == CM_DRP_DRIVER)
    text = found.driverKey;
  else
    return CR_NO_SUCH_VALUE;
  // An empty field counts as a value that is not there.
  if (text.empty()) return CR_NO_SUCH_VALUE;
  // The NUL is part of the size: "USB" takes 4 units, so 8 bytes.
  const std::u16string wide = Utf8ToUtf16Text(text) + u'\0';
  const uint32_t bytes = uint32_t(wide.size() * sizeof(char16_t));
  const bool fits = *length >= bytes;
  *length = bytes;
  if (!fits) return CR_BUFFER_SMALL;
  std::memcpy(buffer, wide.data(), bytes);
  if (type) *type = REG_SZ;
  return CR_SUCCESS;
}

uint32_t CM_Locate_DevNodeW(uint32_t* node, const char16_t* instanceId, uint32_t flags) {
  if (!node) return CR_INVALID_POINTER;
  *node = 0;
  // The low three flag bits are accepted but have no effect on the search.
  if (flags & ~7u) return CR_INVALID_FLAG;
  std::string id;
  if (instanceId && !Utf16ToUtf8Text(instanceId, &id)) return CR_INVALID_POINTER;
  for (const DeviceNode& candidate : *DeviceTree()) {
    // Without an id the first node that has no parent is taken.
    const bool match = id.empty() ? candidate.parent == 0
                                  : strcasecmp(candidate.instanceId.c_str(), id.c_str()) == 0;
    if (!match) continue;
    *node = candidate.devInst;
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

uint32_t CM_Reenumerate_DevNode(uint32_t node, uint32_t flags) {
  if (flags & ~0xFu) return CR_INVALID_FLAG;
  DeviceNode found;
  if (!FindDeviceNode(node, &found)) return CR_INVALID_DEVNODE;
  // The node is only checked for existence; the rescan is not limited to its branch.
  RescanDevices();
  return CR_SUCCESS;
}

}  // namespace platform
