/*
 * Checks the behaviour of single tree objects: numbering, log names, trace lines, visibility, the
 * scan entry, tear-down and the need for a manager. The tests build TestObject nodes from a parent
 * pointer and a record, either alone or linked through MakeChild, and read the results back from
 * the object or from a TraceCapture. They share the process-wide VamManager, which the last test
 * clears and puts back. Class 1814 stands for containers here and 1815 for plain objects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/commands.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

class ObjectBaseTest : public VamSuite {
 protected:
  // Supplies the manager the objects need, and tells whether the current thread holds the tree
  // lock.
  ManagerScope scope_;
};

// Must stay the first test: no object exists before it in this process.
TEST_F(ObjectBaseTest, TheFirstObjectIsNumberOneAndACopyKeepsItsNumber) {
  TestObject first(nullptr, TestRecord(1815, "first"));
  EXPECT_EQ(first.GetObjectSequenceNumber(), 1);
  TestObject second(nullptr, TestRecord(1815, "second"));
  EXPECT_EQ(second.GetObjectSequenceNumber(), 2);
  // Copies only the YObject part of a TestObject, so the number and the display name must both
  // live in the base.
  YObject copy(first);
  EXPECT_EQ(copy.GetObjectSequenceNumber(), 1);
  EXPECT_EQ(copy.GetDisplayName(), "first");
}

TEST_F(ObjectBaseTest, LogNamesSayRootOrUnsetAndTheNumber) {
  auto root = std::make_shared<TestObject>(nullptr, TestRecord(1814, "shown"));
  const std::string n = std::to_string(root->GetObjectSequenceNumber());
  // An object without a parent logs as ROOT, even though its record names it "shown".
  EXPECT_EQ(std::string(root->GetLogDisplayName().c_str()), "ROOT:" + n);

  auto unnamed = MakeChild(root, "");
  EXPECT_EQ(std::string(unnamed->GetLogDisplayName().c_str()),
            "ObjectNameUnset:" + std::to_string(unnamed->GetObjectSequenceNumber()));
  unnamed->SetDisplayName("C:");
  // The name already ends in a colon and the separator adds another, hence "C::" before the
  // number.
  EXPECT_EQ(std::string(unnamed->GetLogDisplayName().c_str()),
            "C::" + std::to_string(unnamed->GetObjectSequenceNumber()));
  EXPECT_EQ(unnamed->GetProfileSectionName(), "Vam60.C:");
  root->Deinitialize();
}

TEST_F(ObjectBaseTest, ConstructionAndDestructionAreTracedUnderTheDynamicClass) {
  TraceCapture trace({VAM_OBJECT});
  auto record = TestRecord(1815, "traced");
  int number = 0;
  {
    TestObject object(std::make_shared<TestObject>(nullptr, TestRecord(1814, "root")), record);
    // Read inside the block, because the object is gone when the expected trace text is put
    // together.
    number = object.GetObjectSequenceNumber();
  }
  const std::string name = "'traced:" + std::to_string(number) + "'";
  EXPECT_TRUE(trace.Contains("Constructing object " + name));
  EXPECT_TRUE(trace.Contains("Deconstructing object " + name));
}

TEST_F(ObjectBaseTest, AContainerWithoutChildrenIsInvisibleAndCannotDescribeItself) {
  auto container = std::make_shared<TestObject>(nullptr, TestRecord(1814, "Empty"));
  EXPECT_FALSE(container->IsVisible());
  _tagDTBOBJECT entry{};
  // A childless container refuses with 36 before it writes the class, so the zeroed entry stays
  // zero.
  EXPECT_EQ(Thrown([&] { container->PopulateObject(entry); }).GetCcode(), 36u);
  EXPECT_EQ(entry.classId, 0u);

  // The returned pointer is dropped at once; the container stays visible only because the tree
  // keeps the child.
  MakeChild(container, "child");
  EXPECT_TRUE(container->IsVisible());
  EXPECT_TRUE(TestObject(nullptr, TestRecord(1815, "object")).IsVisible());
  container->Deinitialize();
}

TEST_F(ObjectBaseTest, PopulateObjectFillsTheScanEntry) {
  auto record = TestRecord(1815, "Data");
  record->m_subclassId = 33;
  record->m_objectFlags = 0x60;
  TestObject object(nullptr, record);
  _tagDTBOBJECT entry;
  // Filling the entry with 0xEE makes a field that was never written show up, above all flags,
  // whose expected value is 0.
  std::memset(&entry, 0xEE, sizeof entry);
  object.PopulateObject(entry);
  EXPECT_EQ(entry.classId, 1815u);
  EXPECT_EQ(entry.subClassId, 33u);
  EXPECT_EQ(entry.flags, 0u);
  EXPECT_EQ(entry.storedWord, 32u);
  EXPECT_EQ(entry.nameType, 5u);
  EXPECT_STREQ(entry.name, "Data");
  EXPECT_EQ(object.GetFlags(), object.GetObjectFlags());

  // A long name is cut to 255 bytes of whole characters.
  std::string longName(254, 'x');
  // Adds two characters of two bytes each, 258 bytes in total. Byte 255 would be the first half of
  // a character, so the cut falls back to 254.
  longName += "\xC3\xA9\xC3\xA9";
  object.SetDisplayName(longName.c_str());
  object.PopulateObject(entry);
  EXPECT_EQ(std::strlen(entry.name), 254u);
}

TEST_F(ObjectBaseTest, DeinitializeEmptiesEveryContainerAndFreesOutsideTheTreeLock) {
  auto root = std::make_shared<TestObject>(nullptr, TestRecord(1814, "root"));
  std::vector<std::string> destroyed;
  std::vector<bool> heldWhenDestroyed;
  auto watch = [&](const std::shared_ptr<TestObject>& object, const char* name) {
    // The name is a parameter of watch and has to be captured by value; the vectors are captured
    // by reference and must outlive the watched objects.
    object->onDestroy = [&, name] {
      destroyed.push_back(name);
      heldWhenDestroyed.push_back(scope_.TreeLockHeldHere());
    };
  };
  auto a = MakeChild(root, "A");
  auto a1 = MakeChild(a, "A1");
  auto b = MakeChild(root, "B");
  watch(a, "A");
  watch(a1, "A1");
  watch(b, "B");
  std::weak_ptr<TestObject> weakA = a, weakA1 = a1;
  // With the local references gone the tree holds the last ones, so Deinitialize itself must free
  // the objects.
  a.reset();
  a1.reset();
  b.reset();

  TraceCapture trace;
  root->Deinitialize();
  EXPECT_EQ(root->GetObjectCount(), 0u);
  // Lines outside construction carry the class of the writing object.
  EXPECT_TRUE(trace.Contains("TestObject: Deinitializing A:"));
  EXPECT_TRUE(trace.Contains("Deinitializing A1:"));
  // Without this count the loop below would also pass on an empty list.
  EXPECT_EQ(destroyed.size(), 3u);
  for (bool held : heldWhenDestroyed) EXPECT_FALSE(held);
  EXPECT_TRUE(weakA.expired());
  EXPECT_TRUE(weakA1.expired());
}

TEST_F(ObjectBaseTest, NoObjectWithoutAManager) {
  VamManager = nullptr;
  EXPECT_EQ(Thrown([] { TestObject(nullptr, TestRecord(1815, "orphan")); }).GetCcode(), 36u);
  // Put back before scope_ is destroyed, so that its tear-down finds the global as it left it.
  VamManager = &scope_.manager();
}

}  // namespace
