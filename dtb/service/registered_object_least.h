// Registered-object records come with driver registration; until then no
// object has one.
#pragma once

#include "dtb/service/record_access.h"

// The instance handle of the driver that registered the object; 64: none.
uint32_t PrvFindRegisteredInstance(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   const _tagDTBOBJECT* object, uint64_t* instance);
