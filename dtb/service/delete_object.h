// Deleting objects: an object goes with everything below it, its
// properties (so its links and hive files), its name key and its records;
// a link goes alone, off its target's list. REQUIRES: the catalog lock.
//
// Status codes: 3 a client (option bit 31) deleting a protected object;
// 1034 a locked object; for a container the status of the last child that
// could not be deleted (the container and that child stay, the children
// deleted before stay deleted); the hive files' deletion (the object and
// its hive map stay); those of normalising, reading and releasing.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "dtb/service/classes.h"

enum : uint32_t { DTB_RECORD_PROTECTED = 0x8 };

// The block of the DeleteObject and DeleteLink operations.
struct _tagDTBDELETEOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagGuid objectId;
  _tagDTBOBJECT* object;  // with room for the whole name
  _tagDTBPRIMARY* primary;
};

DTBAPI uint32_t DtbClsDeleteObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t options);

// Class 257's DeleteObject and DeleteLink.
uint32_t PrvDefaultDeleteObject(void* block);
uint32_t PrvDefaultDeleteLink(void* block);
