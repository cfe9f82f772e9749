// Catalog classes: the 4096-entry class table, the class descriptor with its
// 18 operation slots, and the functions that register, find, check and
// adjust classes. REQUIRES: the catalog lock, except at start-up before the
// service is registered.
//
// Status codes: 1002 an unregistered class or an id of 4096 or more; 1000
// an id registered twice; 36 a descriptor whose id is 4096 or more.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_CLASS_TABLE_SIZE = 4096,
  DTB_CLASS_SLOTS = 18,
  DTB_CLASS_LIST_SIZE = 32,
  DTB_STATUS_CLASS_EXISTS = 1000,
  DTB_STATUS_NO_CLASS = 1002,
  DTB_STATUS_ABSTRACT_CLASS = 1005,
};

// Class flags.
enum : uint32_t {
  DTB_CLASS_ABSTRACT = 0x1,
  DTB_CLASS_STAMPED = 0x2,
  DTB_CLASS_CONTAINER = 0x4,
  DTB_CLASS_KEEP_ON_LOAD = 0x10,
  DTB_CLASS_ANY_CHILD = 0x100,
  DTB_CLASS_RECORD_FLAG_2 = 0x200,
  DTB_CLASS_NOT_COPIED = 0x800,
  DTB_CLASS_NOT_DELETED = 0x1000,
  DTB_CLASS_HAS_CHILDREN = 0x10000,
};

// Operation slots, numbered 1-18 as the classes name them.
enum : uint32_t {
  DTB_OP_GET_PROPERTY = 1,
  DTB_OP_PUT_PROPERTY,
  DTB_OP_DELETE_PROPERTY,
  DTB_OP_ADD_OBJECT,
  DTB_OP_GET_OBJECT,
  DTB_OP_UPDATE_OBJECT,
  DTB_OP_RENAME_OBJECT,
  DTB_OP_DELETE_OBJECT,
  DTB_OP_DELETE_LINK,
  DTB_OP_CONTROL_OBJECT,
  DTB_OP_MOVE_OBJECT,
  DTB_OP_COPY_OBJECT,
  DTB_OP_LOAD_OBJECT,
  DTB_OP_OBJECT_LOCK,
  DTB_OP_REGISTER_OBJECT,
  DTB_OP_DEREGISTER_OBJECT,
  DTB_OP_BEGIN_REGISTRATION,
  DTB_OP_END_REGISTRATION,
};

// Every operation takes the operation block its caller builds.
typedef uint32_t (*DTB_CLASS_OPERATION)(void* block);

struct _tagDTBCLASS {
  uint32_t flags;
  uint32_t baseClassId;  // 0: none (class 257 only)
  uint32_t classId;
  uint32_t parents[DTB_CLASS_LIST_SIZE];            // 0: empty entry
  _tagDTBCLASS* baseClass;                          // set by DtbClsAdjustClasses
  DTB_CLASS_OPERATION operations[DTB_CLASS_SLOTS];  // slot n at index n - 1
  uint32_t children[DTB_CLASS_LIST_SIZE];           // built by DtbClsAdjustClasses
};

DTBAPI uint32_t DtbClsGetClass(uint32_t classId, _tagDTBCLASS** descriptor);
DTBAPI _tagDTBCLASS* DtbClsGetClassEx(uint32_t classId);
// Stores the descriptor (the caller keeps it alive); the table is not
// adjusted.
DTBAPI uint32_t DtbClsRegisterClass(_tagDTBCLASS* descriptor);
// Deregisters the class's subclasses, each with its own first, then the
// class.
DTBAPI uint32_t EntDeregisterClass(_tagDTBCLASS* descriptor);
// 0 when the parent class takes any child or lists the child.
DTBAPI uint32_t DtbClsCheckParentClass(uint32_t parentClassId, uint32_t childClassId);
// Rebuilds base pointers, inherited slots, child lists and flag 0x10000.
DTBAPI uint32_t DtbClsAdjustClasses();

// The class's operation for slot (1-18) on the block; 3 for an empty slot.
uint32_t PrvCallClass(_tagDTBCLASS* descriptor, uint32_t slot, void* block);
// The operation of the class's base class for slot; 3 when there is none.
uint32_t PrvCallBaseClass(uint32_t classId, uint32_t slot, void* block);

// Start-up step 5 (the 45 built-in classes) and its undo, which does nothing.
uint32_t PrvInitServerClasses();
uint32_t PrvDeinitServerClasses();
// Empties the table (module unload, tests).
void PrvClearClassTable();
