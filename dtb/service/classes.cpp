/*
 * Keeps the registered class descriptors in a table indexed by class id and calls their
 * operations. Registration only stores a pointer; DtbClsAdjustClasses then links classes to their
 * bases, fills empty slots and rebuilds the child lists, so it has to run after registering and
 * before an operation is passed on to a base class. The descriptors are not copied and must
 * outlive their table entry. No lock is taken here.
 */
#include "dtb/service/classes.h"

#include <cstring>

#include "sup/core/machine_info.h"

namespace {

_tagDTBCLASS* g_table[DTB_CLASS_TABLE_SIZE];

// Fills the class's empty slots from its base class, base classes first.
uint32_t PrvInheritClass(_tagDTBCLASS* descriptor) {
  if (descriptor->baseClassId == 0) return 0;
  _tagDTBCLASS* base = nullptr;
  uint32_t status = DtbClsGetClass(descriptor->baseClassId, &base);
  if (status != 0) return status;
  // A base not linked yet is completed first; otherwise its slots would be copied while still
  // empty.
  if (!base->baseClass && base->baseClassId != 0) PrvInheritClass(base);
  descriptor->baseClass = base;
  for (uint32_t slot = 0; slot < DTB_CLASS_SLOTS; ++slot)
    if (!descriptor->operations[slot]) descriptor->operations[slot] = base->operations[slot];
  return 0;
}

void PrvBuildChildClassLists() {
  for (_tagDTBCLASS* child : g_table) {
    if (!child) continue;
    for (uint32_t parentId : child->parents) {
      if (parentId == 0 || parentId >= DTB_CLASS_TABLE_SIZE || !g_table[parentId]) continue;
      _tagDTBCLASS* parent = g_table[parentId];
      // 0 marks a free entry. The lists must have been cleared beforehand, or a second run would
      // enter each child again.
      for (uint32_t& entry : parent->children) {
        if (entry == 0) {
          entry = child->classId;
          break;
        }
      }
      if (child->flags & DTB_CLASS_CONTAINER) parent->flags |= DTB_CLASS_HAS_CHILDREN;
    }
  }
}

}  // namespace

uint32_t DtbClsGetClass(uint32_t classId, _tagDTBCLASS** descriptor) {
  *descriptor = DtbClsGetClassEx(classId);
  return *descriptor ? 0u : uint32_t{DTB_STATUS_NO_CLASS};
}

_tagDTBCLASS* DtbClsGetClassEx(uint32_t classId) {
  if (classId >= DTB_CLASS_TABLE_SIZE) {
    // Only an id beyond the table stops in the debugger; an unused id within it simply gives null.
    SvcEnterDebugger();
    return nullptr;
  }
  return g_table[classId];
}

uint32_t DtbClsRegisterClass(_tagDTBCLASS* descriptor) {
  // The table has no room for larger ids.
  if (!descriptor || descriptor->classId >= DTB_CLASS_TABLE_SIZE) return 36;
  if (g_table[descriptor->classId]) return DTB_STATUS_CLASS_EXISTS;
  g_table[descriptor->classId] = descriptor;
  return 0;
}

uint32_t EntDeregisterClass(_tagDTBCLASS* descriptor) {
  _tagDTBCLASS* registered = nullptr;
  uint32_t status = DtbClsGetClass(descriptor->classId, &registered);
  if (status != 0) return status;
  // Derived classes go first, since their baseClass points at this descriptor; the recursion takes
  // their own derived classes along.
  for (_tagDTBCLASS* other : g_table)
    if (other && other != descriptor && other->baseClassId == descriptor->classId)
      EntDeregisterClass(other);
  g_table[descriptor->classId] = nullptr;
  return 0;
}

uint32_t DtbClsCheckParentClass(uint32_t parentClassId, uint32_t childClassId) {
  _tagDTBCLASS* parent = nullptr;
  uint32_t status = DtbClsGetClass(parentClassId, &parent);
  if (status != 0) return status;
  if (parent->flags & DTB_CLASS_ANY_CHILD) return 0;
  for (uint32_t child : parent->children)
    if (child != 0 && child == childClassId) return 0;
  return DTB_STATUS_NO_CLASS;
}

uint32_t DtbClsAdjustClasses() {
  for (_tagDTBCLASS* descriptor : g_table) {
    if (!descriptor) continue;
    memset(descriptor->children, 0, sizeof(descriptor->children));
    descriptor->flags &= ~DTB_CLASS_HAS_CHILDREN;
    if (descriptor->flags & DTB_CLASS_ANY_CHILD) descriptor->flags |= DTB_CLASS_HAS_CHILDREN;
  }
  for (_tagDTBCLASS* descriptor : g_table)
    if (descriptor) PrvInheritClass(descriptor);
  PrvBuildChildClassLists();
  return 0;
}

uint32_t PrvDeinitServerClasses() { return 0; }

void PrvClearClassTable() { memset(g_table, 0, sizeof(g_table)); }

uint32_t PrvCallClass(_tagDTBCLASS* descriptor, uint32_t slot, void* block) {
  // Slots count from 1, so slot 1 is operations[0] and slot 0 must not be passed.
  DTB_CLASS_OPERATION operation = descriptor->operations[slot - 1];
  return operation ? operation(block) : 3;
}

uint32_t PrvCallBaseClass(uint32_t classId, uint32_t slot, void* block) {
  _tagDTBCLASS* descriptor = DtbClsGetClassEx(classId);
  // Also gives 3 for a class that DtbClsAdjustClasses has not linked yet, or that has no base.
  if (!descriptor || !descriptor->baseClass) return 3;
  return PrvCallClass(descriptor->baseClass, slot, block);
}
