/*
 * Clears both selection marks of the object without consulting the request.
 */
#include "dtb/service/selection_flags_least.h"

void PrvApplySelectionFlags(_tagDTBREQUEST*, _tagDTBOBJECT* object) {
  object->flags &= ~(DTB_OBJ_SELECTED | DTB_OBJ_SELECTED_BELOW);
}
