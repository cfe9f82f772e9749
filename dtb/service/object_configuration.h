// Configuration properties (bit 27): the driver instance that registered
// the object owns the value, the catalog keeps a copy. The exchange goes to
// the driver as support command 7. REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_CONFIG_GET = 1,
  DTB_CONFIG_SET = 2,
  DTB_CONFIG_COMMAND = 7,
  DTB_CONFIG_FIXED = 332,  // header and fields before the value
};

#pragma pack(push, 1)
struct _tagDTBCMD_CONFIG {
  uint8_t header[48];
  uint32_t direction;
  uint64_t instance;
  uint32_t objectInfo;  // the object's other-info word 1
  uint32_t propertyId;
  uint32_t length;
  uint32_t options;
  char name[256];
  uint8_t value[1];
};
#pragma pack(pop)

// Sends the value to the registering driver over the connection (0: the
// service's), then stores a copy with option 0x200. 64: no driver
// registered the object.
DTBAPI uint32_t DtbClsSetObjectConfiguration(_tagDTBREQUEST* request, uint64_t connection,
                                             const _tagGuid* objectId, uint32_t propertyId,
                                             uint32_t length, uint32_t options, const void* value);
// Asks the registering driver over the service's connection.
DTBAPI uint32_t DtbClsGetObjectConfiguration(uint64_t connection, const _tagGuid* objectId,
                                             uint32_t propertyId, uint32_t length, void* value);
// Pushes the stored copy of a registered object's configuration to its
// driver, or (pull, or no copy) stores the driver's value.
uint32_t PrvSyncObjectConfiguration(uint64_t connection, uint32_t pull, const _tagGuid* objectId);
