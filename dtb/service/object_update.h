// Stamping an object record with its class's flags, other-info words, and
// stored property values. REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/classes.h"

// Sets or clears object flag 0x20 (container class) and 0x200 (stamped
// class, which also trims the text and sets both times to now). 0.
DTBAPI uint32_t DtbClsCheckObject(_tagDTBREQUEST* request, const _tagDTBCLASS* descriptor,
                                  _tagDTBOBJECT* object);
// Other-info word index (below 24; else 36) of the object's primary record.
DTBAPI uint32_t DtbClsUpdateObjectInfo(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                       uint32_t index, uint32_t value);

// A value to store for an object's property.
struct _tagDTBPROPOP {
  _tagDTBREQUEST* request;
  _tagGuid objectId;
  uint32_t propertyId;
  uint32_t length;
  const void* value;
  uint32_t* defaulted;  // may be null
};

// Stores the value (1006 above 12000 bytes), keyed by object and property;
// a failure leaves no record and no key of its own behind.
DTBAPI uint32_t DtbClsPutPersistentProperty(_tagDTBPROPOP* property);
// Copies at most size bytes of a stored value; 64 when none is stored.
uint32_t PrvReadPersistentProperty(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t propertyId, uint32_t size, void* value);
