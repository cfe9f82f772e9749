// Catalog object copies: accessors, the other info bound, paths, order.
#include "dtb++/client/y_ent_object.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dtb/client/object_calls.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

_tagDTBOBJECT Record(uint32_t serial, const char* name) {
  _tagDTBOBJECT record{};
  // Only the third word of the id varies with the serial, so records of the same serial have equal
  // ids whatever their names.
  record.objectId = {{DTB_OBJECT_ID_KIND, 1, serial, 9}};
  record.parentId = {{DTB_OBJECT_ID_KIND, 1, 1, 8}};
  record.classId = 1815;
  record.subClassId = 0x12345678;
  record.flags = DTB_OBJ_CONTAINER;
  // Needs more than 32 bits, so an accessor that cut the size short would return zero.
  record.size = 1ull << 40;
  // Each entry tells its own index: entry 23, the last valid one, reads 123.
  for (uint32_t i = 0; i < 24; ++i) record.otherInfo[i] = 100 + i;
  strcpy(record.name, name);
  return record;
}

TEST(YEntObjectLocal, AccessorsReadTheWholeFields) {
  const DTB::YEntObject object(Record(2, "exchange"));
  EXPECT_EQ(object.GetSubClassId(), 0x12345678u);
  EXPECT_EQ(object.GetClassId(), 1815u);
  EXPECT_EQ(object.GetSize(), 1ull << 40);
  EXPECT_EQ(object.GetParentObjectId()->word[3], 8u);
  EXPECT_EQ(std::string(object.GetName()), "exchange");
  EXPECT_EQ(object.GetOtherInfo(23), 123u);
  // There are 24 entries, 0 to 23, so 24 is the first index refused; the call throws instead of
  // reading past the array.
  TQ::YError error = Thrown([&] { object.GetOtherInfo(24); });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "Invalid offet for other info");
}

TEST(YEntObjectLocal, OrderIsThatOfTheIds) {
  const DTB::YEntObject a(Record(2, "a")), same(Record(2, "other")), b(Record(3, "b"));
  EXPECT_FALSE(a < same);
  EXPECT_FALSE(same < a);
  EXPECT_TRUE(a < b);
  // The record called other has the same id as a, so the set treats it as a duplicate and keeps a,
  // inserted earlier. Serial 2 sorts before 3, which puts a first although b went in before it.
  std::set<DTB::YEntObject> kept{b, a, same};
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(std::string(kept.begin()->GetName()), "a");
}

class YEntObjectTest : public CatalogSuite {};

TEST_F(YEntObjectTest, PathAndDisplayPathComeFromTheCatalog) {
  const _tagGuid top{{DTB_OBJECT_ID_KIND, 1, 1, 0}};
  const _tagGuid host = catalog_->Put(top, "SERVER1", 1027, DTB_OBJ_CONTAINER);
  const _tagGuid volume = catalog_->Put(host, "C:", 1538);
  DTB::YEntView view(PreparedView());
  _tagDTBOBJECT record{};
  ASSERT_EQ(EntGetObject(view, &volume, 0, &record), 0u);
  const DTB::YEntObject object(record);
  EXPECT_EQ(std::string(object.GetDisplayPath(view)), "SERVER1\\C:");
  EXPECT_EQ(object.GetPath(view).GetObjectId()->word[3], volume.word[3]);

  // From a path: resolved, then read.
  catalog_->Script(DTBCMD_MAP_PATH, {0, BytesOf(volume), -1});
  const DTB::YEntObject found(view, DTB::YEntPath(TQ::YString("SERVER1\\C:")));
  EXPECT_EQ(catalog_->Last(DTBCMD_MAP_PATH).As<_tagDTBCMD_FIND_PATH>()->find, 1u);
  EXPECT_EQ(std::string(found.GetName()), "C:");
}

}  // namespace
