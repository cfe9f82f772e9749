// Service cursors of the class layer: pushes and pops as sent, and one
// release for a cursor and all its copies.
#include "dtb++/client/y_ent_cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Sub-request numbers of the cursor command, as the scripted catalog logs them; the tests compare
// whole sequences of them.
enum : uint32_t { kAllocate = 0, kRelease = 1, kPush = 2, kPop = 3 };

using YEntCursorTest = CatalogSuite;

// Two pushes followed by three decrements must log just two pops: a decrement at count zero sends
// nothing and leaves the count at zero.
TEST_F(YEntCursorTest, PopsNeverOutnumberPushes) {
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  LogIn();
  {
    DTB::YEntCursor cursor(view);
    EXPECT_NE(uint64_t{cursor}, 0u);
    cursor++;
    cursor++;
    EXPECT_EQ(cursor.PushCount(), 2u);
    cursor--;
    cursor--;
    cursor--;
    EXPECT_EQ(cursor.PushCount(), 0u);
  }
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_CURSOR),
            (std::vector<uint32_t>{kAllocate, kPush, kPush, kPop, kPop, kRelease}));
}

TEST_F(YEntCursorTest, CopiesShareTheCursorAndReleaseItOnce) {
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  LogIn();
  {
    DTB::YEntCursor cursor(view);
    DTB::YEntCursor copy(cursor);
    DTB::YEntCursor assigned;
    // The default-made cursor joins the existing one on assignment, so the log must show no second
    // allocation.
    assigned = copy;
    EXPECT_EQ(uint64_t{copy}, uint64_t{cursor});
    EXPECT_EQ(uint64_t{assigned}, uint64_t{cursor});
    cursor.Release();
    EXPECT_EQ(uint64_t{cursor}, 0u);
    copy.Release();
  }
  // Checked after the block, so that the destructors count too: two holders let go by hand, the
  // third at the brace, and still one release is sent.
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_CURSOR), (std::vector<uint32_t>{kAllocate, kRelease}));
}

TEST_F(YEntCursorTest, ResetReleasesAndAllocatesAfresh) {
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  LogIn();
  DTB::YEntCursor cursor(view);
  cursor++;
  const uint64_t first = cursor;
  // The outstanding push gets no pop of its own: the log goes from push straight to release, and
  // the new cursor starts counting at zero.
  cursor.Reset();
  EXPECT_EQ(cursor.PushCount(), 0u);
  EXPECT_NE(uint64_t{cursor}, first);
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_CURSOR),
            (std::vector<uint32_t>{kAllocate, kPush, kRelease, kAllocate}));
}

TEST_F(YEntCursorTest, FailedPushThrowsAndKeepsTheCount) {
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  LogIn();
  DTB::YEntCursor cursor(view);
  // The next cursor command is answered with status 36. The count may rise only once a push has
  // succeeded; otherwise a later decrement would send a pop without its push.
  catalog_->Script(DTBCMD_CURSOR, {36, {}, -1});
  TQ::YError error = Thrown([&] { cursor++; });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_STREQ(error.GetFunction(), "DTB::YEntCursor::operator ++");
  EXPECT_EQ(cursor.PushCount(), 0u);
}

}  // namespace
