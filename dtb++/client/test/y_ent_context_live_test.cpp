// Ticket logins against the catalog module itself: a context authenticated
// with another's ticket reads the catalog as the other's user, and a ticket
// with a changed word logs nothing in.
#include <gtest/gtest.h>

#include <cstring>

#include "dtb++/client/y_ent_context.h"
#include "dtb++/client/y_ent_view.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/object_id.h"
#include "dtb/test/support/live_catalog_suite.h"

namespace {

class YEntContextLiveTest : public LiveCatalogSuite {};

// The user that fixed id 5 names on the context's connection.
_tagGuid LoggedUser(const DTB::YEntContext& context) {
  DTB::YEntView view;
  view.Allocate(context, 7);
  _tagGuid user = {};
  EXPECT_EQ(EntNormalizeObjectIdEx(view, 5, &user), 0u);
  view.Release();
  return user;
}

TEST_F(YEntContextLiveTest, AnotherContextsTicketLogsInAsItsUser) {
  const DTB::YEntContext owner(context_);
  const _tagDTBTKT ticket = owner.GetTicket();
  {
    DTB::YEntContext second(ticket, 0);
    const _tagGuid user = LoggedUser(owner), shared = LoggedUser(second);
    EXPECT_NE(user.word[0], 0u);
    EXPECT_EQ(memcmp(&shared, &user, sizeof(user)), 0);
    DTB::YEntView view;
    view.Allocate(second, 7);
    const _tagGuid root = {{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT}};
    _tagDTBOBJECT record = {};
    ASSERT_EQ(EntGetObject(view, &root, 0, &record), 0u);
    EXPECT_STREQ(record.name, "root");
    view.Release();
  }

  _tagDTBTKT changed[2] = {ticket, ticket};
  changed[0].word2 ^= 1;
  changed[1].word3 ^= 1;
  for (const _tagDTBTKT& wrong : changed) {
    uint64_t context = 0;
    ASSERT_EQ(EntAllocateContext(&context), 0u);
    EXPECT_EQ(EntAuthenticate(context, &wrong), 36u) << (&wrong - changed);
    EXPECT_EQ(EntReleaseContext(context), 0u);
  }
}

}  // namespace
