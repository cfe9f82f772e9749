// The class operations the built-in classes install. Class 257's defaults
// answer 3 until their families are built, but GetProperty, PutProperty,
// DeleteProperty, AddObject, GetObject, UpdateObject, RenameObject,
// DeleteObject, DeleteLink, ControlObject, MoveObject, CopyObject, ObjectLock
// and the registration operations; the overrides call their base class's
// operation until then, but those of users and groups (625, 626) for
// properties and additions, the properties and ControlObject of job
// objects (265), ControlObject of view objects (264), DeleteObject of
// driver objects (269) and those of registration (269, 1027, 1281).
#pragma once

#include "dtb/service/classes.h"

// Class 257's operation for slot (1-18).
DTB_CLASS_OPERATION PrvDefaultOperation(uint32_t slot);
// The override of class for slot.
DTB_CLASS_OPERATION PrvOverrideOperation(uint32_t classId, uint32_t slot);
