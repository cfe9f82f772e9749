// Client views against the scripted catalog: the lazy server view and
// filter sync, connected views, filters and browse mode.
#include "dtb/client/view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/test/support/catalog_suite.h"

namespace {

using ViewTest = CatalogSuite;

TEST_F(ViewTest, FirstCallLogsInAllocatesAndFetchesTheFilterSecondSendsOnlyItsCommand) {
  uint64_t view = 0;
  // The view is allocated before the login, and the command list checked after the login holds
  // only that login, so allocation sent nothing.
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &view), 0u);
  ASSERT_EQ(EntLogin(context_, "localinstance", "admin", "secret"), 0u);
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_LOGIN});
  _tagGuid id;
  ASSERT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT + 3, &id), 0u);
  // The first call that needs the server view allocates it, fetches its filter and only then sends
  // its own command.
  EXPECT_EQ(catalog_->Commands(),
            (std::vector<uint32_t>{DTBCMD_LOGIN, DTBCMD_VIEW, DTBCMD_FILTER, DTBCMD_NORMALIZE_ID}));
  EXPECT_EQ(id.word[1], 7u);  // the service's answer
  const auto* allocate = catalog_->Last(DTBCMD_VIEW).As<_tagDTBCMD_VIEW>();
  EXPECT_EQ(allocate->subRequest, DTB_VIEW_ALLOCATE);
  EXPECT_EQ(allocate->viewType, DTB_VIEW_CATALOG);
  const auto* get = catalog_->Last(DTBCMD_FILTER).As<_tagDTBCMD_FILTER>();
  EXPECT_EQ(get->subRequest, DTB_FILTER_GET);
  SentCommand normalize = catalog_->Last(DTBCMD_NORMALIZE_ID);
  ASSERT_EQ(normalize.bytes.size(), 72u);
  // The command must name the view by the service's handle, the same one the filter request used,
  // and not by the client's handle.
  EXPECT_EQ(uint64_t{normalize.As<_tagDTBCMD_OBJECT>()->view}, uint64_t{get->view});
  EXPECT_EQ(normalize.As<_tagDTBCMD_OBJECT>()->objectId.word[3], DTB_FIXED_ROOT + 3);

  catalog_->Clear();
  // Server view and filter are now marked as present in the view's state, so no preparation is
  // repeated.
  ASSERT_EQ(EntNormalizeObjectId(view, &id), 0u);
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_NORMALIZE_ID});
}

TEST_F(ViewTest, ViewOnAContextNotLoggedInLogsInOnItsFirstCall) {
  // A failed login keeps the descriptor and leaves empty credentials.
  catalog_->Script(DTBCMD_LOGIN, {DTB_STATUS_WRONG_PASSWORD, {}, -1});
  ASSERT_EQ(EntLogin(context_, "localinstance", "admin", "wrong"), DTB_STATUS_WRONG_PASSWORD);
  uint64_t view = 0;
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &view), 0u);
  _tagGuid id;
  catalog_->Script(DTBCMD_LOGIN, {DTB_STATUS_NO_SUCH_USER, {}, -1});
  // The login is tried inside the call and its status comes back unchanged. No view command
  // follows, since the server view is allocated only on a connected context.
  EXPECT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT, &id), DTB_STATUS_NO_SUCH_USER);
  EXPECT_STREQ(catalog_->Last(DTBCMD_LOGIN).As<_tagDTBCMD_LOGIN>()->userName, "");
  // The failure is not remembered: the same call logs in again, now with the catalog's normal
  // answer, and goes on to the view. That makes three logins in all, the explicit one and one for
  // each call.
  EXPECT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT, &id), 0u);
  EXPECT_EQ(catalog_->Commands(),
            (std::vector<uint32_t>{DTBCMD_LOGIN, DTBCMD_LOGIN, DTBCMD_LOGIN, DTBCMD_VIEW,
                                   DTBCMD_FILTER, DTBCMD_NORMALIZE_ID}));
  EXPECT_EQ(EntReleaseView(view), 0u);
}

TEST_F(ViewTest, AllocatingAnOverlayViewSendsNothing) {
  LogIn();
  uint64_t view = 0;
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_OVERLAY, &view), 0u);
  uint32_t type = 0;
  EXPECT_EQ(EntGetViewType(view, &type), 0u);
  EXPECT_EQ(type, DTB_VIEW_OVERLAY);
  _tagENTVIEW* record = nullptr;
  ASSERT_EQ(SvcGetPointer(DTB_HANDLE_VIEW, view, &record), 0u);
  EXPECT_EQ(record->filter.flags, 0x19u);
  EXPECT_EQ(record->filter.number, 512u);
  // State 0 means that neither a server view nor a fetched filter exists; flags and number come
  // from the local defaults for type 130.
  EXPECT_EQ(record->state, 0u);
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  // Releasing a view that never had a server view sends nothing either.
  EXPECT_EQ(EntReleaseView(view), 0u);
  EXPECT_TRUE(catalog_->Commands().empty());
}

TEST_F(ViewTest, ConnectedViewFetchesItsFilterAndDisconnectSendsNothing) {
  LogIn();
  const uint64_t server = 0x9000100000042ull;
  _tagGuid opened{{0x1002, 1, 2, 3}};
  uint64_t view = 0;
  ASSERT_EQ(EntConnectView(context_, server, 1, &opened, &view), 0u);
  // No view allocation is sent, because the view is marked as having a server view from the start.
  // Only the filter is fetched, under the handle the caller passed in.
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_FILTER});
  EXPECT_EQ(uint64_t{catalog_->Last(DTBCMD_FILTER).As<_tagDTBCMD_FILTER>()->view}, server);
  catalog_->Clear();
  // Disconnecting clears the view's state first, so the release that follows finds no server view
  // to give back.
  EXPECT_EQ(EntDisconnectView(view), 0u);
  EXPECT_TRUE(catalog_->Commands().empty());

  ASSERT_EQ(EntConnectView(context_, server, 0, nullptr, &view), 0u);
  catalog_->Clear();
  // The counterpart to the disconnect above: a plain release does send the release of the server
  // view, even though this client did not allocate it.
  EXPECT_EQ(EntReleaseView(view), 0u);
  ASSERT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_VIEW});
  const auto* release = catalog_->Last(DTBCMD_VIEW).As<_tagDTBCMD_VIEW>();
  EXPECT_EQ(release->subRequest, DTB_VIEW_RELEASE);
  EXPECT_EQ(uint64_t{release->view}, server);
}

TEST_F(ViewTest, FailedConnectLeavesNoView) {
  LogIn();
  catalog_->Script(DTBCMD_FILTER, {36, {}, 1886});
  // A value that no handle would be expected to have: it must survive, because EntConnectView
  // writes its output only on success.
  uint64_t view = 7;
  EXPECT_EQ(EntConnectView(context_, 0, 0, nullptr, &view), 36u);
  EXPECT_EQ(view, 7u);
  // Starts at 1 so that the 0 checked below has to come from the call.
  uint32_t count = 1;
  SvcGetResourceCountOfType(DTB_HANDLE_VIEW, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(ViewTest, BrowseModeReachesServiceAndCache) {
  LogIn();
  uint64_t view = 0;
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_OPENED_OBJECT, &view), 0u);
  ASSERT_EQ(EntSetFilterViewBrowseMode(view), 0u);
  const auto* set = catalog_->Last(DTBCMD_FILTER).As<_tagDTBCMD_FILTER>();
  EXPECT_EQ(set->subRequest, DTB_FILTER_SET);
  // The default flags of type 128 are 0x11; browse mode adds 0x20, which gives 0x31.
  EXPECT_EQ(set->filter.flags, 0x31u);
  _tagENTVIEW* record = nullptr;
  ASSERT_EQ(SvcGetPointer(DTB_HANDLE_VIEW, view, &record), 0u);
  // The cached filter has to follow the service's, since it is what a later push to a new server
  // view would send.
  EXPECT_EQ(record->filter.flags, 0x31u);
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  ASSERT_EQ(EntClearFilterViewBrowseMode(view), 0u);
  _tagDTBFILTER filter;
  // Asks the service and not the cache, so this shows that clearing 0x20 reached the service too:
  // 0x31 becomes 0x11 again.
  ASSERT_EQ(EntGetViewFilter(view, &filter), 0u);
  EXPECT_EQ(filter.flags, 0x11u);
}

TEST_F(ViewTest, ViewTicketComesOverTheContextConnection) {
  LogIn();
  uint64_t view = 0;
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &view), 0u);
  // Zeroed first, so the 44 can only come from the reply.
  _tagDTBTKT ticket{};
  ASSERT_EQ(EntGetViewTicket(view, &ticket), 0u);
  EXPECT_EQ(ticket.word3, 44u);
  EXPECT_EQ(catalog_->Commands().back(), DTBCMD_GET_TICKET);
}

}  // namespace
