/*
 * Answers which function belongs in a class's slot, from two sources: a switch with class 257's
 * function for each slot, and a table of overrides searched by class and slot. Nothing is
 * installed here; the two lookups only return pointers. Rows with nothing of their own use
 * CallBase, which looks up the base class at each call instead of holding its function.
 */
#include "dtb/service/class_operations.h"

#include <utility>

#include "dtb/service/add_object.h"
#include "dtb/service/class_overrides.h"
#include "dtb/service/copy_object.h"
#include "dtb/service/delete_object.h"
#include "dtb/service/delete_property.h"
#include "dtb/service/driver_control.h"
#include "dtb/service/get_object.h"
#include "dtb/service/job_properties.h"
#include "dtb/service/load_object.h"
#include "dtb/service/move_object.h"
#include "dtb/service/object_control.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/put_property.h"
#include "dtb/service/registration_classes.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/update_object.h"
#include "dtb/service/user_classes.h"
#include "dtb/service/view_object_controls.h"

namespace {

// One function per class and slot, so that each reaches its own base.
template <uint32_t ClassId, uint32_t Slot>
uint32_t CallBase(void* block) {
  // An operation receives only its block, so class and slot are fixed at compile time. The search
  // starts at the class that owns the row, not at the object's class: if a class derived from 260
  // inherited the row for 260 and slot 4 and started from itself, it would find 260's slot, the
  // same function, and never end.
  return PrvCallBaseClass(ClassId, Slot, block);
}

#define DTB_OVERRIDE(c, s) \
  { c, s, CallBase<c, s> }
struct Override {
  uint32_t classId;
  uint32_t slot;
  DTB_CLASS_OPERATION operation;
};
// The block is untyped, so a row's slot must match the block its function casts to:
// PrvNamedAddObject reads an add block and so stands at slot 4. Each pair of class and slot occurs
// once, so the order of the rows has no effect.
const Override kOverrides[] = {
    {258, 4, PrvNamedAddObject},
    {258, 5, PrvNamedGetObject},
    {258, 7, PrvNamedRenameObject},
    DTB_OVERRIDE(260, 1),
    DTB_OVERRIDE(260, 2),
    DTB_OVERRIDE(260, 4),
    {260, 5, PrvLockedGetObject},
    {260, 13, PrvNoLoadObject},
    {261, 13, PrvScanLoadObject},
    DTB_OVERRIDE(264, 5),
    {264, 10, PrvViewObjectControl},
    {265, 1, PrvJobGetProperty},
    {265, 2, PrvJobPutProperty},
    DTB_OVERRIDE(265, 5),
    {265, 10, PrvJobObjectControl},
    DTB_OVERRIDE(269, 2),
    {269, 5, PrvDriverGetObject},
    {269, 8, PrvDriverDeleteObject},
    {269, 10, PrvDriverControlObject},
    {269, 15, PrvDriverRegisterObject},
    {269, 16, PrvDriverRegistrationPass},
    {269, 18, PrvDriverRegistrationPass},
    DTB_OVERRIDE(384, 1),
    DTB_OVERRIDE(384, 2),
    {625, 1, PrvUserGetProperty},
    {625, 2, PrvUserPutProperty},
    {625, 4, PrvUserAddObject},
    DTB_OVERRIDE(625, 7),
    {626, 4, PrvGroupAddObject},
    DTB_OVERRIDE(626, 7),
    {1027, 1, PrvHostGetProperty},
    DTB_OVERRIDE(1027, 2),
    {1027, 4, PrvHostAddObject},
    DTB_OVERRIDE(1027, 5),
    DTB_OVERRIDE(1027, 10),
    {1027, 13, PrvScanLoadObject},
    {1027, 15, PrvHostRegisterObject},
    DTB_OVERRIDE(1027, 16),
    {1281, 15, PrvVssManagerRegisterObject},
    {1281, 18, PrvDriverRegistrationPass},
    {1815, 1, PrvAgentObjectGetProperty},
};
#undef DTB_OVERRIDE

}  // namespace

DTB_CLASS_OPERATION PrvDefaultOperation(uint32_t slot) {
  switch (slot) {
    case DTB_OP_GET_PROPERTY:
      return PrvDefaultGetProperty;
    case DTB_OP_PUT_PROPERTY:
      return PrvDefaultPutProperty;
    case DTB_OP_OBJECT_LOCK:
      return PrvDefaultObjectLock;
    case DTB_OP_ADD_OBJECT:
      return PrvDefaultAddObject;
    case DTB_OP_GET_OBJECT:
      return PrvDefaultGetObject;
    case DTB_OP_UPDATE_OBJECT:
      return PrvDefaultUpdateObject;
    case DTB_OP_DELETE_PROPERTY:
      return PrvDefaultDeleteProperty;
    case DTB_OP_RENAME_OBJECT:
      return PrvDefaultRenameObject;
    case DTB_OP_DELETE_OBJECT:
      return PrvDefaultDeleteObject;
    case DTB_OP_DELETE_LINK:
      return PrvDefaultDeleteLink;
    case DTB_OP_MOVE_OBJECT:
      return PrvDefaultMoveObject;
    case DTB_OP_COPY_OBJECT:
      return PrvDefaultCopyObject;
    case DTB_OP_CONTROL_OBJECT:
      return PrvDefaultControlObject;
    case DTB_OP_REGISTER_OBJECT:
      return PrvDefaultRegisterObject;
    case DTB_OP_DEREGISTER_OBJECT:
      return PrvDefaultDeregisterObject;
    case DTB_OP_LOAD_OBJECT:
      return PrvDefaultLoadObject;
    case DTB_OP_BEGIN_REGISTRATION:
    case DTB_OP_END_REGISTRATION:
      return PrvDefaultRegistrationPass;
    default:
      return nullptr;
  }
}

DTB_CLASS_OPERATION PrvOverrideOperation(uint32_t classId, uint32_t slot) {
  for (const Override& entry : kOverrides)
    if (entry.classId == classId && entry.slot == slot) return entry.operation;
  // Null is an ordinary answer: the class has no operation of its own here, and PrvInheritClass
  // copies the base's pointer into a slot left empty.
  return nullptr;
}
