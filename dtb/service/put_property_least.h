// Writing properties through the object's class. Until the property family
// comes, class 257's PutProperty stores every value as a plain persistent
// property (no configuration forwarding, no object-id lists).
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
// Class 257's PutProperty.
uint32_t PrvDefaultPutProperty(void* block);
