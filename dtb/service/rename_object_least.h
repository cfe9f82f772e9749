// Renaming through the class without the redirection of the move and
// rename family.
#pragma once

#include "dtb/service/record_access.h"

// The class's RenameObject on the object (normalised), with the name type
// (0 keeps the type).
DTBAPI uint32_t DtbClsRenameObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t options, const char* name, uint32_t nameType);
