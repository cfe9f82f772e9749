// Client contexts against the scripted catalog: the login command on the
// wire, failed and conditional logins, second logins, tickets and logout.
#include "dtb/client/context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/client/view.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup/codec/scrambler.h"
#include "sup/core/resource_lock.h"
#include "sup/core/system_info.h"
#include "sup/thread/events.h"

namespace {

using ContextTest = CatalogSuite;

TEST_F(ContextTest, LoginCommandCarriesUserScrambledPasswordAndNode) {
  ASSERT_EQ(EntLoginEx(context_, "localinstance", "  admin ", "secret", 0), 0u);
  // The login is the only command expected; connecting does not show up as one of its own.
  ASSERT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_LOGIN});
  SentCommand login = catalog_->Last(DTBCMD_LOGIN);
  ASSERT_EQ(login.bytes.size(), 448u);
  const auto* request = login.As<_tagDTBCMD_LOGIN>();
  // The blanks around the name passed in are gone on the wire.
  EXPECT_STREQ(request->userName, "admin");
  char scrambled[128];
  // The expected text is made with the same 128-byte size, so the check follows the scrambler
  // instead of a fixed string.
  SvcEncrypt2(scrambled, "secret", sizeof(scrambled));
  EXPECT_STREQ(request->password, scrambled);
  _tagGuid node;
  SvcGetNodeGuid(&node);
  EXPECT_EQ(memcmp(&request->nodeGuid, &node, sizeof(node)), 0);
  _tagENTCTX record = Snapshot();
  EXPECT_EQ(record.state, DTB_CTX_CONNECTED | DTB_CTX_LOGGED_IN);
  _tagGuid user = ScriptedCatalog::UserId();
  EXPECT_EQ(memcmp(&record.loginId, &user, sizeof(user)), 0);
}

TEST_F(ContextTest, ScrambledPasswordGoesUnchangedUpTo127Bytes) {
  // Longer than the request's field, to show where the text is cut. With the scrambled flag the
  // client must not scramble it again.
  std::string password(200, 'K');
  password[3] = 'A';
  ASSERT_EQ(EntLoginEx(context_, "localinstance", "admin", password.c_str(), DTB_LOGIN_SCRAMBLED),
            0u);
  const auto* request = catalog_->Last(DTBCMD_LOGIN).As<_tagDTBCMD_LOGIN>();
  // 127 bytes plus the terminator make 128.
  EXPECT_EQ(std::string(request->password), password.substr(0, 127));
}

TEST_F(ContextTest, FailedLoginLeavesNoConnectionAndNoCredentials) {
  // The scripted status stands in for the catalog's answer to this command.
  catalog_->Script(DTBCMD_LOGIN, {DTB_STATUS_WRONG_PASSWORD, {}, -1});
  EXPECT_EQ(EntLogin(context_, "localinstance", "admin", "wrong"), DTB_STATUS_WRONG_PASSWORD);
  _tagENTCTX record = Snapshot();
  // State, connection, name and password are each checked, since a leftover in any of them would
  // show that the failed login was not fully undone.
  EXPECT_EQ(record.state, 0u);
  EXPECT_EQ(record.connection, 0u);
  EXPECT_STREQ(record.userName, "");
  EXPECT_STREQ(record.password, "");
  EXPECT_EQ(EntIsConnectionDead(context_), DTB_STATUS_CONNECTION_DEAD);
}

TEST_F(ContextTest, ConnectStatusFiftyIsMappedOnlyForPasswordLogins) {
  // A context that never connected already counts as dead.
  EXPECT_EQ(EntIsConnectionDead(context_), DTB_STATUS_CONNECTION_DEAD);
  // The same status 50 is scripted for both kinds of login: the password login turns it into the
  // dead-connection status, and the ticket login returns it unchanged.
  catalog_->Script(DTBCMD_LOGIN, {50, {}, -1});
  EXPECT_EQ(EntLogin(context_, "localinstance", "admin", "secret"), DTB_STATUS_CONNECTION_DEAD);
  catalog_->Script(DTBCMD_TICKET_LOGIN, {50, {}, -1});
  _tagDTBTKT ticket{1, 2, 3, 4};
  EXPECT_EQ(EntAuthenticate(context_, &ticket), 50u);
  // A failed ticket login keeps the connection it made.
  EXPECT_EQ(Snapshot().state, DTB_CTX_CONNECTED);
}

// What the handlers of event 0x20006 saw.
struct ConditionSeen {
  std::mutex lock;
  std::condition_variable changed;
  bool raised = false;
  std::vector<uint32_t> types;
  uint32_t result = 0;
  uint64_t context = 0;
  _tagGuid user{};
  std::string name;
  // True if no thread held the context's lock while the handler ran. It starts as false, so a
  // context that cannot be looked up fails the test.
  bool lockFree = false;
};
// The way from the handler to the test's local object. It must be set before the handler is
// registered and stay valid until the handler is released.
ConditionSeen* g_seen = nullptr;

void OnCondition(uint32_t, _tagVariant* data, _tagVariant*) {
  std::lock_guard<std::mutex> held(g_seen->lock);
  // Reads four entries without a count, so the event has to carry at least that many.
  for (int i = 0; i < 4; ++i) g_seen->types.push_back(data[i].type);
  g_seen->result = data[0].value.u32;
  memcpy(&g_seen->context, &data[1].value, sizeof(g_seen->context));
  memcpy(&g_seen->user, &data[2].value, sizeof(g_seen->user));
  // Copied into a string, so the later check does not depend on the event's own memory.
  g_seen->name = static_cast<const char*>(data[3].value.ptr);
  _tagENTCTX* record = nullptr;
  if (SvcGetPointer(DTB_HANDLE_CONTEXT, g_seen->context, &record) == 0) {
    g_seen->lockFree = DbgGetLockingThreadId(record->lock) == 0;
    // Gives back the pointer taken by SvcGetPointer; each successful get needs its put.
    SvcPutPointer(DTB_HANDLE_CONTEXT, g_seen->context, &record);
  }
  g_seen->raised = true;
  g_seen->changed.notify_all();
}

TEST_F(ContextTest, ConditionLoginRaisesItsEventWithTheLockFree) {
  ConditionSeen seen;
  g_seen = &seen;
  uint64_t handler = 0;
  ASSERT_EQ(SvcAllocateEventHandlerEx(OnCondition, "login condition", SVC_EVENT_ANY_GROUP,
                                      DTB_EVENT_LOGIN_CONDITION, 0, 0, nullptr, &handler),
            0u);
  // Status 1026 comes with a user id as payload, and the login below still returns 0.
  catalog_->Script(DTBCMD_LOGIN, {1026, BytesOf(ScriptedCatalog::UserId()), -1});
  EXPECT_EQ(EntLogin(context_, "localinstance", " admin", "secret"), 0u);
  // The checks below read seen without its mutex, so the handler must be finished with it by then.
  EXPECT_EQ(SvcReleaseEventHandler(handler), 0u);
  g_seen = nullptr;
  ASSERT_TRUE(seen.raised);
  // In order: the login result, the context handle, the user id and the name, matching how
  // OnCondition reads them.
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{13, 14, 12, 110}));
  EXPECT_EQ(seen.result, 1026u);
  EXPECT_EQ(seen.context, context_);
  _tagGuid user = ScriptedCatalog::UserId();
  EXPECT_EQ(memcmp(&seen.user, &user, sizeof(user)), 0);
  EXPECT_EQ(seen.name, " admin");  // the caller's text
  EXPECT_TRUE(seen.lockFree);
  // The caller got 0, so the condition itself can be found only in the record and in the event.
  EXPECT_EQ(Snapshot().loginResult, 1026u);
}

TEST_F(ContextTest, SecondLoginMustNameTheSameLogin) {
  LogIn();
  // The first four rows each change one thing: user, password, scrambled flag or connect text. The
  // last row differs only in blanks around the name, which are trimmed before the comparison, so
  // it succeeds.
  struct Case {
    const char* connect;
    const char* user;
    const char* password;
    uint32_t flags;
    uint32_t status;
  } cases[] = {
      {"localinstance", "other", "secret", 0, 36},
      {"localinstance", "admin", "changed", 0, 36},
      {"localinstance", "admin", "secret", DTB_LOGIN_SCRAMBLED, 36},
      {"127.0.0.1", "admin", "secret", 0, 36},
      {"localinstance", " admin ", "secret", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.connect) + " " + c.user + " " + c.password);
    EXPECT_EQ(EntLoginEx(context_, c.connect, c.user, c.password, c.flags), c.status);
    // Refused or accepted, a second login is settled in the client and sends nothing.
    EXPECT_TRUE(catalog_->Commands().empty());
    _tagENTCTX record = Snapshot();
    // The record must keep the first login's data, also after a refused attempt.
    EXPECT_STREQ(record.userName, "admin");
    EXPECT_STREQ(record.password, "secret");
    EXPECT_EQ(record.state, DTB_CTX_CONNECTED | DTB_CTX_LOGGED_IN);
  }
  _tagDTBTKT ticket{1, 2, 3, 4};
  // A ticket cannot take over a context that was logged in by password.
  EXPECT_EQ(EntAuthenticate(context_, &ticket), 36u);
  EXPECT_TRUE(catalog_->Commands().empty());
}

TEST_F(ContextTest, TicketLoginSendsItsWordsAndAgainSendsNothing) {
  // The first word is wider than its field in the command: of 0x1111111122222222 only the low
  // half, 0x22222222, is sent.
  _tagDTBTKT ticket{0x1111111122222222ull, 0x33333333ull, 5, 6};
  ASSERT_EQ(EntAuthenticate(context_, &ticket), 0u);
  SentCommand login = catalog_->Last(DTBCMD_TICKET_LOGIN);
  ASSERT_EQ(login.bytes.size(), 64u);
  const auto* request = login.As<_tagDTBCMD_TICKET>();
  EXPECT_EQ(request->word[0], 0x22222222u);
  EXPECT_EQ(request->word[1], 0x33333333u);
  EXPECT_EQ(request->word[2], 5u);
  EXPECT_EQ(request->word[3], 6u);
  // Forgets the first login, so the empty list below speaks for the two later calls alone.
  catalog_->Clear();
  // The same ticket again succeeds without a command, while a different one is refused with 36.
  EXPECT_EQ(EntAuthenticate(context_, &ticket), 0u);
  _tagDTBTKT other{1, 2, 3, 4};
  EXPECT_EQ(EntAuthenticate(context_, &other), 36u);
  EXPECT_TRUE(catalog_->Commands().empty());
  EXPECT_EQ(EntIsConnectionDead(context_), 0u);
}

TEST_F(ContextTest, ContextTicketNeedsAConnection) {
  _tagDTBTKT ticket{};
  // Without a connection the call fails with 43 before anything is sent.
  EXPECT_EQ(EntGetContextTicket(context_, &ticket), 43u);
  EXPECT_TRUE(catalog_->Commands().empty());
  LogIn();
  ASSERT_EQ(EntGetContextTicket(context_, &ticket), 0u);
  // The four values come from the scripted catalog and differ, so swapped words would be noticed.
  EXPECT_EQ(uint64_t{ticket.word0}, 11u);
  EXPECT_EQ(uint64_t{ticket.word1}, 22u);
  EXPECT_EQ(ticket.word2, 33u);
  EXPECT_EQ(ticket.word3, 44u);
}

TEST_F(ContextTest, LogoutReleasesEachServerViewThenLogsOutOnce) {
  LogIn();
  uint64_t views[3] = {};
  for (uint64_t& view : views) {
    ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &view), 0u);
    _tagGuid id;
    // The id itself is not checked; the call is made for its effect on the view before logout.
    ASSERT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT, &id), 0u);
  }
  catalog_->Clear();
  EXPECT_EQ(EntLogout(context_), 0u);
  std::vector<SentCommand> sent = catalog_->Sent();
  // Three releases and one logout. The assertion also protects the indexing below.
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].id, DTBCMD_VIEW);
    EXPECT_EQ(sent[i].As<_tagDTBCMD_VIEW>()->subRequest, DTB_VIEW_RELEASE);
  }
  // The logout comes last, after the server views are released.
  EXPECT_EQ(sent[3].id, DTBCMD_LOGOUT);
  uint32_t type = 0;
  // Logging out also ends the client's view handles.
  EXPECT_NE(EntGetViewType(views[0], &type), 0u);
  catalog_->Clear();
  // A second logout succeeds and has nothing left to send.
  EXPECT_EQ(EntLogout(context_), 0u);
  EXPECT_TRUE(catalog_->Commands().empty());
  _tagENTCTX record = Snapshot();
  EXPECT_EQ(record.state, 0u);
  EXPECT_STREQ(record.userName, "");
}

}  // namespace
