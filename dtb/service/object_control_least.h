// Object control comes with its own family; until then its entry hands the
// code and variants to the object's class (a link's target) and no more.
// REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

#include "dtb/client/object_control.h"
#include "dtb/service/catalog_records.h"
#include "dtb/service/classes.h"

// The block of the ControlObject operation.
struct _tagDTBCONTROLOP {
  _tagDTBREQUEST* request;
  uint32_t reserved;
  _tagDTBCLASS* descriptor;
  _tagGuid objectId;  // normalised, or the link's target
  uint32_t code;
  _tagVariant variants[DTB_CONTROL_VARIANTS];
  _tagDTBPRIMARY* primary;
};

// The variants are copied back whatever the status.
DTBAPI uint32_t DtbClsControlObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    uint32_t code, _tagVariant* variants);
