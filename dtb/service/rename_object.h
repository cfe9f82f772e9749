// Renaming objects through their class, logged in the view's redirection
// list. REQUIRES: the catalog lock.
//
// Status codes: 36 an empty name (or one over 1768 bytes); 62 the name is
// taken under the parent; those of normalising and of the records.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t { DTB_RENAME_LINK_ITSELF = 16 };

// The block of the RenameObject operation.
struct _tagDTBRENAMEOP {
  _tagDTBREQUEST* request;
  _tagGuid objectId;
  const char* name;
  uint32_t nameType;
};

// Gives the object (a link's target, or with option 16 the link itself)
// the name; name type 0 keeps the stored one. The same name and type: 0,
// nothing written, nothing logged.
DTBAPI uint32_t DtbClsRenameObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t options, const char* name, uint32_t nameType);

// Class 257's RenameObject.
uint32_t PrvDefaultRenameObject(void* block);
