// Well-known objects, logins, passwords at rest, tickets, object locks and
// fixed ids, in process over local-instance connections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dtb/service/find_object.h"
#include "dtb/service/login.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/password.h"
#include "dtb/service/put_property.h"
#include "dtb/service/service_context.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/codec/scrambler.h"
#include "sup/core/handle_table.h"
#include "sup/core/tagged_list.h"
#include "sup/net/connection_manager.h"
#include "sup/net/connection_record.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_catalogue.h"

namespace {

const char kDefaultPassword[] = "KTAGENT1";

// Works on one catalog with two connections, so that a login, ticket or lock of one can be tested
// against the other. Both start logged out, and admin_ is the id that successful logins are
// compared with.
class CatalogLoginTest : public CatalogFixture {
 protected:
  // The default user's name is a text of the support library's catalogue.
  static void SetUpTestSuite() {
    CatalogFixture::SetUpTestSuite();
    ASSERT_EQ(SvcLoadMessage(40, "xxxsup"), 0u);
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(40);
    CatalogFixture::TearDownTestSuite();
  }
  void SetUp() override {
    CatalogFixture::SetUp();
    // The lock list has to exist before a test locks anything, and it outlives the logouts in
    // TearDown because a logout releases the connection's locks.
    ASSERT_EQ(SvcInitializeTaggedList(1, sizeof(DTBLOCK), &DtbState().lockList), 0u);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&first_), 0u);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&second_), 0u);
    ASSERT_EQ(DtbClsFindObject(&request_, &PrvSecurityObjectId(), "admin", 0, &admin_), 0u);
  }
  void TearDown() override {
    DtbClsLogout(first_);
    DtbClsLogout(second_);
    SvcReleaseConnection(first_);
    SvcReleaseConnection(second_);
    CatalogFixture::TearDown();
    SvcDeinitializeTaggedList(&DtbState().lockList);
  }
  // Returns a copy, so the pointer is given back before the caller looks at the login. A
  // connection that cannot be resolved gives an all-zero login, which reads as logged out.
  static _tagSYSCONLOGIN LoginOf(uint64_t connection) {
    _tagSYSCON* con = nullptr;
    EXPECT_EQ(SvcGetPointer(HANDLE_TYPE_CONNECTION, connection, &con), 0u);
    _tagSYSCONLOGIN login = con ? con->login : _tagSYSCONLOGIN{};
    if (con) SvcPutPointer(HANDLE_TYPE_CONNECTION, connection, &con);
    return login;
  }
  // Reads with flags 0, since the same read with DTB_CLIENT is refused with 36. The string holds
  // all DTB_PASSWORD_SIZE bytes, zeros included, so comparing two of them compares the whole
  // stored value.
  std::string StoredPassword(const _tagGuid& user) {
    uint8_t value[DTB_PASSWORD_SIZE] = {};
    EXPECT_EQ(DtbClsGetProperty(&request_, &user, DTB_PASSWORD_PROPERTY, sizeof(value), 0, value),
              0u);
    return std::string(reinterpret_cast<char*>(value), sizeof(value));
  }

  uint64_t first_ = 0, second_ = 0;
  _tagGuid admin_ = {};
};

TEST_F(CatalogLoginTest, AFirstStartCreatesTheWellKnownObjectsAndASecondLoadsThem) {
  struct Expected {
    _tagGuid parent;
    const char* name;
    uint32_t classId;
  };
  _tagGuid hosts = {}, security = PrvSecurityObjectId();
  // Although the add is refused with 62, it fills in the id of the existing object. The next check
  // and the Host links row below rely on that id.
  ASSERT_EQ(Add(root_, 560, "Hosts", &hosts), 62u);  // there already
  EXPECT_NE(Get(hosts).object.flags & 0x100, 0u);
  const Expected expected[] = {
      {root_, "Home", 768},       {root_, "Network", 1025},          {root_, "Security", 624},
      {hosts, "Host links", 560}, {security, "Administrators", 626}, {security, "admin", 625}};
  for (const Expected& row : expected) {
    _tagGuid id = {};
    ASSERT_EQ(DtbClsFindObject(&request_, &row.parent, row.name, DTB_FIND_UNFILTERED, &id), 0u)
        << row.name;
    EXPECT_EQ(Get(id).object.classId, row.classId) << row.name;
  }
  // The stored password is neither the text nor its scrambled form.
  char scrambled[DTB_PASSWORD_SIZE] = {};
  SvcEncrypt2(scrambled, kDefaultPassword, sizeof(scrambled));
  const std::string stored = StoredPassword(admin_);
  EXPECT_EQ(stored.find(kDefaultPassword), std::string::npos);
  // The scrambled form is searched for as a C string, up to its first zero byte.
  EXPECT_EQ(stored.find(scrambled), std::string::npos);

  // A deleted-by-nobody second start: loading, nothing added, same ids.
  Commit();
  const _tagGuid root = root_;
  // The re-made service context waits for every pin of the global view.
  ASSERT_EQ(PrvUnlockCatalog(), 0u);
  // The request is put back after the unlock and fetched again before the lock, so the fixture's
  // teardown finds both as it left them.
  DtbClsPutRequest(&request_);
  ASSERT_EQ(PrvSetupObjects(nullptr), 0u);
  ASSERT_EQ(DtbClsGetRequest(0, 0, &request_), 0u);
  ASSERT_EQ(PrvLockCatalog(), 0u);
  EXPECT_TRUE(Same(PrvRootObjectId(), root));
  EXPECT_TRUE(Same(PrvSecurityObjectId(), security));
  // An unchanged stored value shows that the second start did not write the user's password again.
  EXPECT_EQ(StoredPassword(admin_), stored);
}

TEST_F(CatalogLoginTest, LoginsCheckTheUserAndItsPassword) {
  _tagGuid user = {};
  TraceCapture trace;
  const struct {
    const char* name;
    const char* password;
    // Passwords are case-sensitive. Administrators lies beside admin and is refused like a wrong
    // password, while Security, which lies under the root, is refused like an unknown name. The
    // good row comes last, so each refusal is checked on a connection that has not yet logged in.
    uint32_t status;
  } rows[] = {{"admin", "ktagent1", 1021},
              {"nobody", kDefaultPassword, 1020},
              {"Administrators", "", 1021},
              {"Security", kDefaultPassword, 1020},
              {"admin", kDefaultPassword, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(DtbClsLogin(first_, row.name, row.password, nullptr, &user), row.status) << row.name;
    const _tagSYSCONLOGIN login = LoginOf(first_);
    // A refused login must leave the flags at zero and no user id, so both checks compare against
    // whether the row expects success.
    EXPECT_EQ(login.flags != 0, row.status == 0) << row.name;
    EXPECT_EQ(Same(login.userObjectId, admin_), row.status == 0) << row.name;
  }
  EXPECT_TRUE(Same(user, admin_));
  for (const TraceCapture::Line& line : trace.Lines())
    EXPECT_EQ(line.text.find(kDefaultPassword), std::string::npos) << line.text;
}

TEST_F(CatalogLoginTest, APasswordChangeNeedsTheOldOneAndAnOldFormIsRewritten) {
  const std::string before = StoredPassword(admin_);
  // The refused change must also leave the stored bytes as they were, which the next check covers.
  EXPECT_EQ(DtbClsChangePassword(nullptr, &admin_, "wrong", "new"), 1021u);
  EXPECT_EQ(StoredPassword(admin_), before);
  ASSERT_EQ(DtbClsChangePassword(nullptr, &admin_, kDefaultPassword, "new"), 0u);
  _tagGuid user = {};
  EXPECT_EQ(DtbClsLogin(first_, "admin", kDefaultPassword, nullptr, &user), 1021u);
  EXPECT_EQ(DtbClsLogin(first_, "admin", "new", nullptr, &user), 0u);

  // A value in the older scrambled form logs in once and becomes a verifier.
  char old[DTB_PASSWORD_SIZE] = {};
  SvcEncrypt2(old, "legacy", sizeof(old));
  // Writing the property directly, without DTB_CLIENT, bypasses the password change and stores the
  // scrambled bytes as they are.
  ASSERT_EQ(DtbClsPutProperty(&request_, &admin_, DTB_PASSWORD_PROPERTY, sizeof(old), 0, old), 0u);
  EXPECT_EQ(DtbClsLogin(second_, "admin", "legacy", nullptr, &user), 0u);
  EXPECT_EQ(StoredPassword(admin_).find(old), std::string::npos);
  // The first login was checked against the scrambled value, this one against what that login
  // stored in its place, so the rewritten form must accept the same password.
  EXPECT_EQ(DtbClsLogin(second_, "admin", "legacy", nullptr, &user), 0u);

  // Clients neither read nor write a user's password.
  uint8_t value[DTB_PASSWORD_SIZE] = {};
  EXPECT_EQ(DtbClsGetProperty(&request_, &admin_, DTB_PASSWORD_PROPERTY, sizeof(value), DTB_CLIENT,
                              value),
            36u);
  const std::string kept = StoredPassword(admin_);
  // The refused write still returns 0, unlike the read above, so only comparing the stored value
  // shows that nothing was written.
  EXPECT_EQ(DtbClsPutProperty(&request_, &admin_, DTB_PASSWORD_PROPERTY, sizeof(value), DTB_CLIENT,
                              value),
            0u);
  EXPECT_EQ(StoredPassword(admin_), kept);
}

TEST_F(CatalogLoginTest, ATicketLogsASecondConnectionInAsTheSameUser) {
  ASSERT_EQ(DtbClsLogin(first_, "admin", kDefaultPassword, nullptr, nullptr), 0u);
  uint32_t ticket[4];
  ASSERT_EQ(PrvGetTicket(first_, ticket), 0u);
  // Each round starts from a fresh copy and flips the lowest bit of one word, so a refusal is down
  // to that word alone. The untouched ticket must still work afterwards.
  for (uint32_t word : {0u, 2u, 3u}) {
    uint32_t changed[4];
    memcpy(changed, ticket, sizeof(changed));
    changed[word] ^= 1;
    EXPECT_EQ(PrvTicketLogin(second_, changed, nullptr), 36u) << word;
    EXPECT_EQ(LoginOf(second_).flags, 0u);
  }
  _tagGuid user = {};
  ASSERT_EQ(PrvTicketLogin(second_, ticket, &user), 0u);
  EXPECT_TRUE(Same(user, admin_));
  EXPECT_TRUE(Same(LoginOf(second_).userObjectId, admin_));

  uint64_t third = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&third), 0u);
  // This connection never logs in, so its ticket shows that the owner's end, and not a changed
  // word, gives 43. The call overwrites the earlier ticket.
  ASSERT_EQ(PrvGetTicket(third, ticket), 0u);
  // A dead owner is gone, though its record waits for the release.
  ASSERT_EQ(SvcMarkConnectionDead(third), 0u);
  EXPECT_EQ(PrvTicketLogin(second_, ticket, nullptr), 43u);
  // A refused ticket does not log the connection out: the login from the first ticket stays.
  EXPECT_TRUE(Same(LoginOf(second_).userObjectId, admin_));
  ASSERT_EQ(SvcReleaseConnection(third), 0u);
  uint32_t status = 0;
  // The release finishes in later dispatched work, so the ticket is tried again after each poll.
  // The bound turns an endless wait into a failed check.
  for (uint32_t i = 0; i < 100000 && (status = PrvTicketLogin(second_, ticket, nullptr)) != 43; ++i)
    SvcPollingDispatch();
  EXPECT_EQ(status, 43u);
}

TEST_F(CatalogLoginTest, LocksBelongToTheirConnection) {
  ASSERT_EQ(DtbClsLogin(first_, "admin", kDefaultPassword, nullptr, nullptr), 0u);
  // The three requests share the fixture's record and differ only in their connection, which is
  // what decides who owns a lock.
  _tagDTBREQUEST a = {first_, 0, request_.record}, b = {second_, 0, request_.record};
  _tagDTBREQUEST none = {0, 0, request_.record};
  _tagGuid home = {{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT + 1}};
  ASSERT_EQ(DtbClsLockObject(&a, &home), 0u);
  // Locks do not nest: the owner's second attempt gets the same 1034 as another connection's.
  EXPECT_EQ(DtbClsLockObject(&a, &home), 1034u);
  EXPECT_EQ(DtbClsLockObject(&b, &home), 1034u);
  uint32_t locked = 0;
  // The buffers start with text, so a call that leaves them unwritten cannot pass.
  char user[256] = "x", host[256] = "x";
  ASSERT_EQ(DtbClsGetObjectLock(&b, &home, &locked, sizeof(user), user, sizeof(host), host), 0u);
  EXPECT_EQ(locked, 1u);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(host, "Unknown");
  // Asks whether this connection holds the lock, not whether someone does. So b gets 0 here, while
  // the call above gave 1 for the same object.
  ASSERT_EQ(DtbClsGetObjectLockByConn(&b, &home, &locked, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(locked, 0u);
  EXPECT_EQ(DtbClsUnlockObject(&b, &home), 1035u);
  // The first request must be the holder and the second receives the lock. With b first the swap
  // is refused, and a keeps the lock for the next line to hand over.
  EXPECT_EQ(DtbClsSwapObjectLock(&b, &a, &home), 1034u);
  ASSERT_EQ(DtbClsSwapObjectLock(&a, &b, &home), 0u);
  // A root login has no user name; connection 0 unlocks anything.
  ASSERT_EQ(PrvLoginObjectId(second_, 0, &root_, nullptr, 0), 0u);
  // The lock is now b's but is asked about through a, and the empty name must replace the admin
  // left in the buffer.
  ASSERT_EQ(DtbClsGetObjectLock(&a, &home, &locked, sizeof(user), user, sizeof(host), host), 0u);
  EXPECT_EQ(locked, 1u);
  EXPECT_STREQ(user, "");
  EXPECT_EQ(DtbClsUnlockObject(&none, &home), 0u);
  // Unlocking an object that is not locked gives the same 1035 as unlocking one held by another
  // connection.
  EXPECT_EQ(DtbClsUnlockObject(&none, &home), 1035u);

  // A logout lets go of the connection's locks.
  ASSERT_EQ(DtbClsLockObject(&a, &home), 0u);
  ASSERT_EQ(DtbClsLogout(first_), 0u);
  ASSERT_EQ(DtbClsGetObjectLock(&b, &home, &locked, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(locked, 0u);
}

TEST_F(CatalogLoginTest, FixedIdsResolveThroughTheRequest) {
  _tagDTBREQUEST onFirst = {first_, 0, request_.record};
  _tagGuid id = {};
  ASSERT_EQ(DtbClsGetFixedObjectId(&onFirst, 4, &id), 0u);
  EXPECT_EQ(id.word[3], DTB_FIXED_ROOT + 4);
  // Number 5 stands for the connection's user: before the login the call succeeds with an all-zero
  // id, afterwards it gives admin. Number 4 above needs no login.
  ASSERT_EQ(DtbClsGetFixedObjectId(&onFirst, 5, &id), 0u);
  EXPECT_TRUE(Same(id, _tagGuid{}));
  ASSERT_EQ(DtbClsLogin(first_, "admin", kDefaultPassword, nullptr, nullptr), 0u);
  ASSERT_EQ(DtbClsGetFixedObjectId(&onFirst, 5, &id), 0u);
  EXPECT_TRUE(Same(id, admin_));
  ASSERT_EQ(DtbClsGetFixedObjectId(&onFirst, 3, &id), 0u);
  EXPECT_TRUE(Same(id, PrvSecurityObjectId()));
  // This handle belongs to no connection, so the lookup fails with 43 instead of giving the zero
  // id of a logged-out one.
  _tagDTBREQUEST gone = {0x4000100000000ull | 0xFFFF, 0, request_.record};
  EXPECT_EQ(DtbClsGetFixedObjectId(&gone, 5, &id), 43u);
}

uint32_t FailingServerView(uint64_t, uint32_t, uint64_t*) { return 14; }

TEST_F(CatalogLoginTest, AFailingServerViewLeavesNoContextConnectionOrLogin) {
  // Other objects of these types may be alive in the process, so the test compares counts from
  // before and after instead of expecting zero.
  uint32_t contexts = 0, connections = 0, after = 0;
  SvcGetResourceCountOfType(0x60001, &contexts);
  SvcGetResourceCountOfType(HANDLE_TYPE_CONNECTION, &connections);
  PrvSetContextViewAllocator(FailingServerView);
  // Both start at 1, so the zeros below prove that the failing call cleared them.
  uint64_t context = 1, view = 1;
  EXPECT_EQ(DtbClsAllocateContext(&admin_, &context, &view, nullptr), 14u);
  // Cleared right after the one call that should fail, before any check, so the failing allocator
  // does not reach later tests.
  PrvSetContextViewAllocator(nullptr);
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(view, 0u);
  SvcGetResourceCountOfType(0x60001, &after);
  EXPECT_EQ(after, contexts);
  // The connection's release runs as a work item: wait for the count.
  for (uint32_t i = 0; i < 100000; ++i) {
    SvcGetResourceCountOfType(HANDLE_TYPE_CONNECTION, &after);
    if (after == connections) break;
    SvcPollingDispatch();
  }
  EXPECT_EQ(after, connections);
}

}  // namespace
