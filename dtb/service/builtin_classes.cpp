// The 45 classes the service registers at start-up, in registration order.
#include <utility>

#include "dtb/service/class_operations.h"
#include "dtb/service/classes.h"

namespace {

struct BuiltIn {
  uint32_t classId;
  uint32_t baseClassId;
  uint32_t flags;
  uint32_t parents[2];
};

// The root class 257 must stay first, because PrvInitServerClasses gives it the defaults and
// starts the override pass at row 1. Each other row's base stands above it. Parents may refer
// forward or to the class itself: 1538 lists 1815, the last row, and 1538.
const BuiltIn kBuiltIns[] = {
    {257, 0, 0x3, {}},
    {258, 257, 0x3, {}},
    {259, 258, 0x7, {}},
    {260, 257, 0x3, {}},
    {261, 260, 0x7, {}},
    {264, 258, 0x3, {}},
    {265, 264, 0x3, {}},
    {269, 258, 0x3, {}},
    {384, 258, 0x1E26, {}},
    {560, 258, 0x1E26, {384}},
    {561, 258, 0x22, {560}},
    {624, 259, 0x1E26, {384}},
    {625, 258, 0xC02, {624}},
    {626, 258, 0x402, {624}},
    {768, 259, 0x1E26, {384}},
    {769, 259, 0x406, {768}},
    {770, 259, 0x406, {768}},
    {832, 265, 0x6, {769, 770}},
    {833, 265, 0x2, {769, 770}},
    {1025, 258, 0x1E26, {384}},
    {1026, 259, 0x804, {1025, 1026}},
    {1027, 269, 0x824, {1025, 1026}},
    {1032, 258, 0xE26, {1027}},
    {1281, 269, 0xE22, {1032}},
    {1280, 269, 0xE22, {1032}},
    {1538, 261, 0x824, {1815, 1538}},
    {1539, 260, 0x820, {1815, 1538}},
    {1569, 261, 0xC24, {1027}},
    {1570, 261, 0xC24, {1569}},
    {1571, 260, 0x820, {1570}},
    {1572, 261, 0xC24, {1027}},
    {1573, 261, 0xC24, {1572}},
    {1574, 260, 0x820, {1573}},
    {1601, 261, 0xC24, {1027}},
    {1602, 261, 0xC24, {1601}},
    {1603, 260, 0xC20, {1601}},
    {1606, 260, 0xC20, {1601}},
    {1604, 260, 0xC20, {1602}},
    {1607, 260, 0xC20, {1602}},
    {1605, 260, 0xC20, {1602}},
    {1617, 261, 0xC24, {1027}},
    {1618, 260, 0xC20, {1617}},
    {1619, 260, 0xC20, {1617}},
    {1814, 261, 0xE24, {1027, 1814}},
    {1815, 261, 0xA24, {1814, 1027}},
};
constexpr size_t kCount = sizeof(kBuiltIns) / sizeof(kBuiltIns[0]);
static_assert(kCount == 45, "45 built-in classes");

// The module's own descriptors, filled from the table at each start.
_tagDTBCLASS g_descriptors[kCount];

}  // namespace

// Works in three passes: register the descriptors, fill all slots of 257 with defaults, then give
// the other classes just the operations that override them. DtbClsAdjustClasses comes last, once
// classes and operations are in place.
uint32_t PrvInitServerClasses() {
  for (size_t i = 0; i < kCount; ++i) {
    _tagDTBCLASS& descriptor = g_descriptors[i];
    // Clears what an earlier start left, operations included, before the row is copied in.
    descriptor = _tagDTBCLASS{};
    descriptor.classId = kBuiltIns[i].classId;
    descriptor.baseClassId = kBuiltIns[i].baseClassId;
    descriptor.flags = kBuiltIns[i].flags;
    descriptor.parents[0] = kBuiltIns[i].parents[0];
    descriptor.parents[1] = kBuiltIns[i].parents[1];
    DtbClsRegisterClass(&descriptor);  // a class already there keeps its place
  }
  // Descriptors are looked up by id rather than taken from g_descriptors, since a class registered
  // earlier keeps its own. Slots count from 1 and the array from 0, so slot 1 is operations[0].
  if (_tagDTBCLASS* root = DtbClsGetClassEx(257))
    for (uint32_t slot = 1; slot <= DTB_CLASS_SLOTS; ++slot)
      root->operations[slot - 1] = PrvDefaultOperation(slot);
  for (size_t i = 1; i < kCount; ++i) {
    _tagDTBCLASS* descriptor = DtbClsGetClassEx(kBuiltIns[i].classId);
    if (!descriptor) continue;
    // A slot without an override is left untouched, not set to null.
    for (uint32_t slot = 1; slot <= DTB_CLASS_SLOTS; ++slot)
      if (DTB_CLASS_OPERATION operation = PrvOverrideOperation(descriptor->classId, slot))
        descriptor->operations[slot - 1] = operation;
  }
  return DtbClsAdjustClasses();
}
