// Deleting a property comes with the move, rename and delete family; until
// then the hive map's removal deletes its record and key directly.
#pragma once

#include "dtb/service/record_access.h"

// 64 when the object has no such property.
uint32_t PrvDeletePropertyRecord(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t propertyId);
