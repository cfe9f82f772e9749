// Deleting properties: one stored value with what it stands for (the links
// of a link list, the hive files of a hive map, this object's entries in
// the partners' object-id lists), or every property of an object in a
// range of ids. REQUIRES: the catalog lock.
//
// Status codes: 64 the object has no such property (nothing is written);
// the hive files' deletion (the map stays); those of normalising, reading
// the object, the class lookup and the index and record layers.
#pragma once

#include <cstdint>

#include "dtb/service/classes.h"

// The block of the DeleteProperty operation.
struct _tagDTBDELPROPOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagGuid objectId;
  uint32_t propertyId;
  _tagDTBPRIMARY* primary;
};

DTBAPI uint32_t DtbClsDeleteProperty(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                     uint32_t options, uint32_t propertyId);
// Every property of the object from first to last (inclusive) in key
// order; the first failure ends the walk.
DTBAPI uint32_t DtbClsDeleteProperties(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                       uint32_t options, uint32_t first, uint32_t last);

// Class 257's DeleteProperty.
uint32_t PrvDefaultDeleteProperty(void* block);
// The stored value alone: its key and its record (64 when there is none).
// Needs no class, so the catalog check uses it too.
uint32_t PrvDeletePropertyRecord(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t propertyId);
