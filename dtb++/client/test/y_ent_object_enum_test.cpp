// The object enumerator against the scripted catalog's tree
// A {B {c}, d}: orders, marks, skips, paths and the one cursor release.
#include "dtb++/client/y_ent_object_enum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

enum : uint32_t { kAllocate = 0, kRelease = 1, kPush = 2, kPop = 3 };

// Reports B after its children.
class MarkingEnum : public DTB::YEntObjectEnum {
 public:
  using YEntObjectEnum::YEntObjectEnum;

 protected:
  void PushFindStack(_tagFIND_STACK& entry) override {
    // Has to be set before the base class takes the entry. Without the mark B would be reported on
    // the way down, before c.
    if (strcmp(entry.object.name, "B") == 0) entry.mark = 1;
    YEntObjectEnum::PushFindStack(entry);
  }
};

class YEntObjectEnumTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    // A hangs below a made-up top object. The walks start at A, which is never reported itself, so
    // the names expected are those of B, c and d.
    const _tagGuid top{{DTB_OBJECT_ID_KIND, 1, 1, 0}};
    a_ = catalog_->Put(top, "A", 1538, DTB_OBJ_CONTAINER);
    const _tagGuid b = catalog_->Put(a_, "B", 1538, DTB_OBJ_CONTAINER);
    catalog_->Put(b, "c", 1539);
    catalog_->Put(a_, "d", 1539);
    view_ = DTB::YEntView(PreparedView());
  }

  static std::vector<std::string> Walk(DTB::YEntObjectEnum& walk, const char* skipAfter = "") {
    std::vector<std::string> names;
    while (walk.Enum()) {
      names.push_back(walk.GetObject().GetName());
      // Skip applies to the object just reported: its children are left out and the walk goes on
      // with its next sibling.
      if (names.back() == skipAfter) walk.Skip();
    }
    return names;
  }
  size_t Count(uint32_t command, uint32_t subRequest) const {
    std::vector<uint32_t> requests = catalog_->SubRequests(command);
    return std::count(requests.begin(), requests.end(), subRequest);
  }

  _tagGuid a_{};
  DTB::YEntView view_;
};

TEST_F(YEntObjectEnumTest, WalksInTheOrderOfTheModeAndTheMarks) {
  using Names = std::vector<std::string>;
  struct Case {
    bool recursive, marking;
    const char* skipAfter;
    Names expected;
  } cases[] = {
      {true, false, "", Names{"B", "c", "d"}},
      {true, true, "", Names{"c", "B", "d"}},
      {true, false, "B", Names{"B", "d"}},
      {false, false, "", Names{"B", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recursive) + std::to_string(c.marking) + c.skipAfter);
    catalog_->Clear();
    {
      // Both enumerators are built in each case but only one is walked. The counts after the block
      // cover the other one too, so an enumerator that was merely started must also take back its
      // pushes.
      MarkingEnum marking(view_, a_, c.recursive, 0);
      DTB::YEntObjectEnum plain(view_, a_, c.recursive, 0);
      EXPECT_EQ(Walk(c.marking ? marking : plain, c.skipAfter), c.expected);
    }
    EXPECT_EQ(Count(DTBCMD_CURSOR, kPush), Count(DTBCMD_CURSOR, kPop));
  }
}

TEST_F(YEntObjectEnumTest, StartWithoutChildrenEndsAfterOneFirstChildRequest) {
  const _tagGuid leaf = catalog_->Put(a_, "e", 1539);
  DTB::YEntObjectEnum walk(view_, leaf, true, 0);
  EXPECT_FALSE(walk.Enum());
  // Once the walk has ended, a further Enum returns false without asking the catalog again, hence
  // the single child request below.
  EXPECT_FALSE(walk.Enum());
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_CHILD_OBJECT), std::vector<uint32_t>{0});
  EXPECT_EQ(Count(DTBCMD_CURSOR, kPush), 1u);
  EXPECT_EQ(Count(DTBCMD_CURSOR, kPop), 1u);
}

TEST_F(YEntObjectEnumTest, PathIsAskedOncePerStep) {
  DTB::YEntObjectEnum walk(view_, a_, true, 0);
  ASSERT_TRUE(walk.Enum());
  EXPECT_EQ(std::string(TQ::YString(walk.GetPath())), "A\\B");
  EXPECT_EQ(std::string(TQ::YString(walk.GetPath())), "A\\B");
  // The second GetPath is answered from the path already held. The next step drops it, so the
  // count rises to two for c.
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_GET_PATH).size(), 1u);
  ASSERT_TRUE(walk.Enum());
  EXPECT_EQ(std::string(TQ::YString(walk.GetPath())), "A\\B\\c");
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_GET_PATH).size(), 2u);
}

TEST_F(YEntObjectEnumTest, CopiesShareTheCursorWhichIsReleasedOnce) {
  {
    DTB::YEntObjectEnum walk(view_, a_, false, 0);
    ASSERT_TRUE(walk.Enum());
    // Forgets the allocation of the first cursor, so any allocation counted below would come from
    // a copy.
    catalog_->Clear();
    DTB::YEntObjectEnum copy(walk);
    DTB::YEntObjectEnum assigned;
    assigned = walk;
    // The copy takes over the position as well: the original stood on B, so the copy's next object
    // is d.
    ASSERT_TRUE(copy.Enum());
    EXPECT_EQ(copy.GetObject().GetName(), "d");
  }
  EXPECT_EQ(Count(DTBCMD_CURSOR, kAllocate), 0u);
  EXPECT_EQ(Count(DTBCMD_CURSOR, kRelease), 1u);
}

TEST_F(YEntObjectEnumTest, FailedReadsThrowAndEndUnwinds) {
  const _tagGuid missing{{DTB_OBJECT_ID_KIND, 1, 1, 0x7777}};
  // The start object is read in the constructor, so a wrong id shows up there and not at the first
  // Enum.
  TQ::YError error = Thrown([&] { DTB::YEntObjectEnum(view_, missing, true, 0); });
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t{DTB_STATUS_BAD_OBJECT_ID});
  EXPECT_STREQ(error.GetFunction(), "DTB::YEntObjectEnum::CreateFindStack");

  catalog_->Clear();
  DTB::YEntObjectEnum walk(view_, a_, true, 0);
  // The start succeeded; only the following child request is answered with 3. Enum must throw
  // then, since returning false would look like the normal end of the walk.
  catalog_->Script(DTBCMD_CHILD_OBJECT, {3, {}, -1});
  error = Thrown([&] { walk.Enum(); });
  EXPECT_EQ(error.GetOriginalCcode(), 3u);
  EXPECT_STREQ(error.GetFunction(), "DTB::YEntObjectEnum::ResourceError");
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  // Begin starts afresh on a new cursor.
  catalog_->Clear();
  walk.Begin(view_, a_, true, 0);
  EXPECT_EQ(Walk(walk), (std::vector<std::string>{"B", "c", "d"}));
  walk.End();
  // The log was cleared after the failed walk, so these counts are those of the second walk alone.
  EXPECT_EQ(Count(DTBCMD_CURSOR, kPush), Count(DTBCMD_CURSOR, kPop));
}

}  // namespace
