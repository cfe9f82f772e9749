// Properties: typed values the catalog keeps per object (some per pair of
// objects) under a 32-bit property id; commands 14 to 16. A null second
// id means none and travels as the invalid id.
//
// Status codes: the frame's and the service's unchanged (a missing
// property passes through); 96 a value longer than the caller's buffer
// (nothing copied); 36 a value length beyond the reply, a server view
// handle of 0 for a delete, a null argument.
#pragma once

#include "dtb/client/commands.h"

// On success *length is the value's length and the buffer holds it.
SVCAPI uint32_t EntGetPropertyEx(uint64_t view, const _tagGuid* objectId, const _tagGuid* secondId,
                                 uint32_t propertyId, uint32_t size, uint32_t options,
                                 uint32_t* length, void* buffer);
SVCAPI uint32_t EntGetProperty(uint64_t view, const _tagGuid* objectId, uint32_t propertyId,
                               uint32_t size, uint32_t options, void* buffer);
SVCAPI uint32_t EntPutPropertyEx(uint64_t view, const _tagGuid* objectId, const _tagGuid* secondId,
                                 uint32_t propertyId, uint32_t length, uint32_t options,
                                 const void* value);
SVCAPI uint32_t EntPutProperty(uint64_t view, const _tagGuid* objectId, uint32_t propertyId,
                               uint32_t length, uint32_t options, const void* value);
// Deletes the properties whose ids lie in [firstId, lastId].
SVCAPI uint32_t EntDeleteProperties(uint64_t view, const _tagGuid* objectId, uint32_t options,
                                    uint32_t firstId, uint32_t lastId);
SVCAPI uint32_t EntDeleteProperty(uint64_t view, const _tagGuid* objectId, uint32_t options,
                                  uint32_t propertyId);
