// The class operations the built-in classes install: class 257's defaults
// for every slot, and the overrides of the classes below it. An override
// that adds nothing of its own calls its base class's operation (so that a
// class's slot is still its own where the base's later changes).
#pragma once

#include "dtb/service/classes.h"

// Class 257's operation for slot (1-18); null for a slot out of range.
DTB_CLASS_OPERATION PrvDefaultOperation(uint32_t slot);
// The override of class for slot.
DTB_CLASS_OPERATION PrvOverrideOperation(uint32_t classId, uint32_t slot);
