// Writing properties through the object's class, and reading one into a
// tracked block. Class 257's PutProperty gives bits of the property id a
// meaning: object-id lists (25, 26), configuration (27), never stored (30).
// REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/get_object.h"

// The id is normalised and a link replaced by its target; the class's
// PutProperty gets a _tagDTBGETPROPOP block.
DTBAPI uint32_t DtbClsPutPropertyEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    const _tagGuid* secondId, uint32_t propertyId, uint32_t length,
                                    uint32_t options, const void* value);
DTBAPI uint32_t DtbClsPutProperty(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                  uint32_t propertyId, uint32_t length, uint32_t options,
                                  const void* value);
// A tracked block of length bytes with the description, holding the
// value; the caller releases it. On failure *block stays null.
DTBAPI uint32_t DtbClsGetPropertyWithAlloc(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                           uint32_t propertyId, uint32_t length, uint32_t options,
                                           const char* description, void** block);
// Class 257's PutProperty.
uint32_t PrvDefaultPutProperty(void* block);
