// Start-up steps whose whole work comes with later families. Step 6 makes
// only the global view (a type-7 server view of no connection), step 7
// adds only the root (class 384); fixed ids resolve only for the root.
// Steps 8 and 12 do nothing, as does their undo.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

uint32_t PrvInitViews(uint64_t profile);
// Releases the global view, then every view left over (traced).
uint32_t PrvDeinitViews();
uint32_t PrvSetupObjects(void* unused);
uint32_t PrvRegInitialize();
uint32_t PrvRegDeinitialize();
uint32_t PrvInitConnectionManager(uint64_t profile);
uint32_t PrvDeinitConnectionManager();

// The root object's id; all zero until step 7 kept it.
const _tagGuid& PrvRootObjectId();
// Rewrites fixed id 0 into the root's id; every other id stays. 0.
DTBAPI uint32_t DtbClsNormalizeObjectId(_tagDTBREQUEST* request, _tagGuid* objectId,
                                        uint32_t options);
