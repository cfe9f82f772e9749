// Selection marks of an object read through a view. The view's selection
// entries come later; until then no view has any, so nothing is selected.
#pragma once

#include "dtb/service/record_access.h"

// Clears 0x4000000 and 0x8000000.
void PrvApplySelectionFlags(_tagDTBREQUEST* request, _tagDTBOBJECT* object);
