// Contexts and views of the class layer against the scripted catalog: who
// owns and releases, where a view's context comes from, wildcard texts.
#include "dtb++/client/y_ent_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Checks YEntContext and YEntView for ownership, context lookup, filter texts and error levels.
// The scripted catalog records the requests, so a test can count the releases a view causes or
// read what a setter sent. Touch matters wherever a test depends on the server side, because a
// view has no server view until its first call.
class YEntViewTest : public CatalogSuite {
 protected:
  // The view's first call, so that it holds a server view.
  static void Touch(uint64_t view) {
    _tagGuid id;
    ASSERT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT, &id), 0u);
  }
  std::vector<uint32_t> ViewReleases() const {
    std::vector<uint32_t> releases;
    // Each view request other than an allocation counts as a release.
    for (uint32_t request : catalog_->SubRequests(DTBCMD_VIEW))
      if (request != DTB_VIEW_ALLOCATE) releases.push_back(request);
    return releases;
  }
};

TEST_F(YEntViewTest, CopiesOfAnOwningViewShareItAndOnlyTheOwnerReleasesIt) {
  LogIn();
  DTB::YEntContext context(context_);
  DTB::YEntView owner(context, DTB_VIEW_CATALOG);
  ASSERT_TRUE(owner.IsOwned());
  Touch(owner);
  {
    // The inner scope ends the life of both sharers, so the empty release list after it also
    // covers their destructors.
    DTB::YEntView copy(owner);
    DTB::YEntView assigned;
    assigned = owner;
    EXPECT_EQ(uint64_t{copy}, uint64_t{owner});
    EXPECT_EQ(uint64_t{assigned}, uint64_t{owner});
    EXPECT_FALSE(copy.IsOwned());
    EXPECT_FALSE(assigned.IsOwned());
  }
  EXPECT_TRUE(ViewReleases().empty());
  owner.Release();
  EXPECT_EQ(ViewReleases().size(), 1u);
  EXPECT_EQ(uint64_t{owner}, 0u);
  // The first release left the handle at 0, so the second has nothing to release and the count
  // stays at 1.
  owner.Release();
  EXPECT_EQ(ViewReleases().size(), 1u);
}

TEST_F(YEntViewTest, AllocateKeepsASharedContextAndOwnsOnlyWhatItAllocated) {
  DTB::YEntContext shared(context_);
  // The object already holds a handle, so this call neither replaces it nor makes the object an
  // owner.
  shared.Allocate(0);
  EXPECT_EQ(uint64_t{shared}, context_);
  EXPECT_FALSE(shared.IsOwned());

  DTB::YEntContext owned;
  owned.Allocate(0);
  EXPECT_NE(uint64_t{owned}, 0u);
  EXPECT_TRUE(owned.IsOwned());
  DTB::YEntContext copy(owned);
  EXPECT_FALSE(copy.IsOwned());
  owned.Release();
  EXPECT_EQ(uint64_t{owned}, 0u);
  // The copy's handle is gone with the owner's release.
  _tagDTBTKT ticket;
  EXPECT_NE(EntGetContextTicket(copy, &ticket), 0u);
}

TEST_F(YEntViewTest, GetContextWithoutContextOrViewThrows64) {
  TQ::YError error = Thrown([] { DTB::YEntView().GetContext(); });
  EXPECT_EQ(error.GetOriginalCcode(), 64u);
  EXPECT_EQ(std::string(error.GetInfo().GetString()), "Context not set");
}

TEST_F(YEntViewTest, ViewFromAHandleTakesItsContextFromTheRecordOnce) {
  uint64_t handle = 0;
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &handle), 0u);
  DTB::YEntView view(handle);
  EXPECT_FALSE(view.IsOwned());
  // The view was given no context. The first GetContext finds it through the view's record and
  // keeps it.
  EXPECT_EQ(uint64_t{view.GetContext()}, context_);
  // Without the record the kept context still answers.
  ASSERT_EQ(EntDisconnectView(handle), 0u);
  EXPECT_EQ(uint64_t{view.GetContext()}, context_);
}

TEST_F(YEntViewTest, ServerSideViewIsThatOfTheRecordAnd36BeforeOne) {
  LogIn();
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  // Before the first call there is no server view to report, and asking for one raises 36.
  EXPECT_EQ(Thrown([&] { view.GetServerSideView(); }).GetOriginalCcode(), 36u);
  Touch(view);
  EXPECT_EQ(view.GetServerSideView(),
            uint64_t{catalog_->Last(DTBCMD_FILTER).As<_tagDTBCMD_FILTER>()->view});
}

TEST_F(YEntViewTest, WildcardTextsAreCutToWholeCharactersOf254Bytes) {
  LogIn();
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  // The single leading byte puts character ends at odd counts: 126 two-byte characters end at byte
  // 253, and the next would end at 255, past the limit of 254.
  std::string text = "a";
  for (int i = 0; i < 150; ++i) text += "\xC3\xA9";  // 301 bytes
  view.SetIncludeWildcardFilter(text.c_str());
  view.SetExcludeWildcardFilter("*.tmp");
  const std::string include = view.GetIncludeWildcardFilter();
  EXPECT_EQ(include, text.substr(0, 253));
  EXPECT_EQ(std::string(view.GetExcludeWildcardFilter()), "*.tmp");
  // Both texts travel in one filter, so setting the exclude text must not disturb the include text
  // set before it.
  const auto* set = catalog_->Last(DTBCMD_FILTER).As<_tagDTBCMD_FILTER>();
  EXPECT_EQ(strlen(set->filter.excludeWildcard), 5u);
}

TEST_F(YEntViewTest, FailedSettersThrowAtLevel24AndFailedAllocationsAt400) {
  LogIn();
  DTB::YEntView view(DTB::YEntContext(context_), DTB_VIEW_CATALOG);
  catalog_->Script(DTBCMD_FILTER, {3, {}, -1});
  TQ::YError error = Thrown([&] { view.SetIncludeWildcardFilter("*"); });
  EXPECT_EQ(error.GetOriginalCcode(), 3u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
  EXPECT_STREQ(error.GetFunction(), "DTB::YEntView::SetIncludeWildcardFilter");

  // The context handle is made up and was not allocated by the test, so the allocation must fail
  // and leave the view with handle 0.
  DTB::YEntView orphan(DTB::YEntContext(uint64_t{0x60001ull << 32 | 0xFFFF}));
  error = Thrown([&] { orphan.Allocate(DTB_VIEW_CATALOG); });
  EXPECT_NE(error.GetOriginalCcode(), 0u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  EXPECT_EQ(uint64_t{orphan}, 0u);
}

TEST_F(YEntViewTest, ContextLoginFailsAtLevel24AndLeavesNothingBehind) {
  catalog_->Script(DTBCMD_LOGIN, {DTB_STATUS_WRONG_PASSWORD, {}, -1});
  // The constructor has already allocated its context when the login fails, so it must release it
  // before the error leaves.
  TQ::YError error = Thrown([] { DTB::YEntContext("localinstance", "admin", "wrong", 0); });
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t{DTB_STATUS_WRONG_PASSWORD});
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
  // The fixture's check finds no context left.
}

}  // namespace
