// Updating an object's record through its class, and class 257's default
// UpdateObject. REQUIRES: the catalog lock.
//
// Status codes: those of the rename, the record reads and writes, 1002;
// 62 when a changed class or container flag would re-key the name onto an
// existing object's (nothing changes).
#pragma once

#include "dtb/service/classes.h"

enum : uint32_t { DTB_UPDATE_KEEP_NAME = 0x100, DTB_UPDATE_KEEP_INFO = 0x200 };

struct _tagDTBUPDATEOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;  // of the target's class
  _tagGuid targetId;
  _tagDTBOBJECT* object;  // the new record
  _tagDTBPRIMARY* target;
  _tagGuid objectId;
  _tagDTBPRIMARY* own;
};

DTBAPI uint32_t DtbClsUpdateObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t options, _tagDTBOBJECT* object);
uint32_t PrvDefaultUpdateObject(void* block);
