// The class table after start-up: child lists, inherited slots, parent
// checks, registration refusals and deregistration order.
#include "dtb/service/classes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table outlives a test, so it is emptied first; otherwise the built-in ids could still be
    // taken and registration would refuse them.
    PrvClearClassTable();
    ASSERT_EQ(PrvInitServerClasses(), 0u);
  }
  void TearDown() override { PrvClearClassTable(); }

  // Collects the ids in the order of the class's list and skips zero entries, which are unused
  // places. The class must exist, as the descriptor is used unchecked.
  static std::vector<uint32_t> Children(uint32_t classId) {
    std::vector<uint32_t> ids;
    for (uint32_t child : DtbClsGetClassEx(classId)->children)
      if (child) ids.push_back(child);
    return ids;
  }
  static DTB_CLASS_OPERATION Slot(uint32_t classId, uint32_t slot) {
    // Slot numbers start at 1 and the array at 0, hence the subtraction; slot 0 is not valid here.
    return DtbClsGetClassEx(classId)->operations[slot - 1];
  }
};

TEST_F(ClassesTest, BuiltInTableHoldsItsEdgeCases) {
  // Compares the whole list, so a missing child, an extra one or another order fails.
  EXPECT_EQ(Children(1027), (std::vector<uint32_t>{1032, 1569, 1572, 1601, 1617, 1814, 1815}));
  // The flag for children is not part of the class's own 0x1E26; it is expected on top, and class
  // 1032 below shows the case without it.
  EXPECT_EQ(DtbClsGetClassEx(384)->flags, 0x1E26u | DTB_CLASS_HAS_CHILDREN);
  EXPECT_EQ(DtbClsGetClassEx(1032)->flags & DTB_CLASS_HAS_CHILDREN, 0u);
  // Classes that list themselves as parent are their own children.
  for (uint32_t self : {1026u, 1538u, 1814u}) {
    std::vector<uint32_t> children = Children(self);
    EXPECT_NE(std::find(children.begin(), children.end(), self), children.end()) << self;
  }
  // A parent relation runs one way: 1027 may hold 1814 but not the reverse. An unregistered
  // parent, 5000, gets the same 1002 as a forbidden pair.
  struct {
    uint32_t parent, child, status;
  } checks[] = {{1027, 1814, 0}, {1814, 1027, 1002}, {5000, 1027, 1002}, {384, 560, 0}};
  for (const auto& row : checks)
    EXPECT_EQ(DtbClsCheckParentClass(row.parent, row.child), row.status)
        << row.parent << " over " << row.child;
  // Inherited slots come from the base class, not from a sibling.
  EXPECT_EQ(Slot(1280, DTB_OP_REGISTER_OBJECT), Slot(269, DTB_OP_REGISTER_OBJECT));
  EXPECT_EQ(Slot(1280, DTB_OP_END_REGISTRATION), Slot(269, DTB_OP_END_REGISTRATION));
  // 1281 has an operation of its own in this slot, so 1280 must not have picked it up from there.
  EXPECT_NE(Slot(1281, DTB_OP_REGISTER_OBJECT), Slot(269, DTB_OP_REGISTER_OBJECT));
  EXPECT_NE(Slot(261, DTB_OP_LOAD_OBJECT), Slot(260, DTB_OP_LOAD_OBJECT));
  EXPECT_EQ(Slot(1538, DTB_OP_LOAD_OBJECT), Slot(261, DTB_OP_LOAD_OBJECT));
  EXPECT_EQ(Slot(1539, DTB_OP_LOAD_OBJECT), Slot(260, DTB_OP_LOAD_OBJECT));
  EXPECT_EQ(DtbClsGetClassEx(257)->baseClass, nullptr);
  EXPECT_EQ(DtbClsGetClassEx(1027)->baseClass, DtbClsGetClassEx(269));
  // Every slot of every class is set once inherited.
  for (uint32_t id = 0; id < DTB_CLASS_TABLE_SIZE; ++id)
    if (_tagDTBCLASS* descriptor = DtbClsGetClassEx(id))
      for (uint32_t slot = 1; slot <= DTB_CLASS_SLOTS; ++slot)
        EXPECT_NE(descriptor->operations[slot - 1], nullptr) << id << " slot " << slot;
}

// Compares operations by address: a host shares the load operation of 261 although its base class
// is 269.
TEST_F(ClassesTest, HostsLoadAsScannedObjectsAndLeavesLoadNothing) {
  EXPECT_EQ(Slot(1027, DTB_OP_LOAD_OBJECT), Slot(261, DTB_OP_LOAD_OBJECT));
  EXPECT_NE(Slot(1027, DTB_OP_LOAD_OBJECT), Slot(257, DTB_OP_LOAD_OBJECT));
  // Called with a null argument on purpose: this operation must succeed without touching its
  // object.
  EXPECT_EQ(Slot(260, DTB_OP_LOAD_OBJECT)(nullptr), 0u);
}

TEST_F(ClassesTest, RegistrationRefusesTakenAndOutOfRangeIds) {
  _tagDTBCLASS twice = {};
  twice.classId = 1027;
  EXPECT_EQ(DtbClsRegisterClass(&twice), 1000u);
  // The refused descriptor must not have displaced the one already registered under that id.
  EXPECT_NE(DtbClsGetClassEx(1027), &twice);
  _tagDTBCLASS large = {};
  large.classId = 4096;
  // An id outside the table is refused with 36 on registering, but a lookup of it gives 1002, the
  // same as for the free id 3000.
  EXPECT_EQ(DtbClsRegisterClass(&large), 36u);
  _tagDTBCLASS* found = nullptr;
  EXPECT_EQ(DtbClsGetClass(4096, &found), 1002u);
  EXPECT_EQ(DtbClsGetClass(3000, &found), 1002u);

  // A class registered later joins the child lists at the next adjust.
  _tagDTBCLASS late = {};
  late.classId = 3000;
  late.baseClassId = 260;
  late.flags = 0x4;
  late.parents[0] = 1032;
  ASSERT_EQ(DtbClsRegisterClass(&late), 0u);
  // Registering alone does not link the class. This step adds it to the list of 1032 and fills its
  // empty slots from its base, 260.
  ASSERT_EQ(DtbClsAdjustClasses(), 0u);
  EXPECT_EQ(Children(1032), (std::vector<uint32_t>{1280, 1281, 3000}));
  EXPECT_EQ(DtbClsCheckParentClass(1032, 3000), 0u);
  EXPECT_EQ(late.operations[DTB_OP_GET_PROPERTY - 1], Slot(260, DTB_OP_GET_PROPERTY));
  // The table works on the caller's descriptor, as the slots filled in above show, so this local
  // one has to leave the table before it goes out of scope.
  EXPECT_EQ(EntDeregisterClass(&late), 0u);
}

TEST_F(ClassesTest, DeregisteringAClassRemovesItsWholeSubtree) {
  // Classes go together with the one they are based on: 1027 rests on 269, and both vanish with
  // 258, while 257, 260 and 261 stay with the classes listed beside them.
  EXPECT_EQ(EntDeregisterClass(DtbClsGetClassEx(258)), 0u);
  for (uint32_t gone : {258u, 259u, 264u, 265u, 269u, 384u, 1027u, 1280u, 832u, 624u})
    EXPECT_EQ(DtbClsGetClassEx(gone), nullptr) << gone;
  for (uint32_t kept : {257u, 260u, 261u, 1538u, 1539u})
    EXPECT_NE(DtbClsGetClassEx(kept), nullptr) << kept;
  _tagDTBCLASS missing = {};
  missing.classId = 258;
  // The id 258 is free by now, so a descriptor that carries it finds nothing to remove.
  EXPECT_EQ(EntDeregisterClass(&missing), 1002u);
}

}  // namespace
