// Object paths, display paths, path macros and the host on a display path,
// in process; command 58 through a local connection's buffer.
#include "dtb/service/paths.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "dtb/client/path.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/database_machine.h"
#include "dtb/service/find_object.h"
#include "dtb/service/registered_objects.h"
#include "dtb/service/registration.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/core/global_data.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/service/instance.h"
#include "sup/test/support/node_object_id.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Checks paths in both directions: text is parsed into a PathBuffer and mapped to an object id,
// and ids are turned back into paths and display text. Macros such as %Home% stand for objects
// with fixed ids and are resolved on the way. The database macros also need a registered host, so
// their tests add a support instance, register a host and put their own function in place of the
// wait between attempts. Tests run with the catalog lock held and let it go only where another
// thread or the registration's shutdown needs it.
struct PathBuffer {
  alignas(4) uint8_t bytes[DTB_PATH_BUFFER_SIZE];
  _tagDTBPATH_HDR* path() { return reinterpret_cast<_tagDTBPATH_HDR*>(bytes); }
};

class PathsTest : public CatalogFixture {
 protected:
  // Expectations here are the non-fatal kind, because gtest's ASSERT macros need a function that
  // returns void; on failure the id stays zero.
  _tagGuid Fixed(uint32_t n) {
    _tagGuid id = {};
    EXPECT_EQ(DtbClsGetFixedObjectId(&request_, n, &id), 0u);
    return id;
  }
  std::string Display(const _tagGuid& id, uint32_t size = 4097) {
    std::string text(size, '\0');
    EXPECT_EQ(DtbClsGetDisplayPath(&request_, &id, 0, size, &text[0]), 0u);
    // Going through c_str drops the NUL padding after the text; the full string of 4097 characters
    // would equal no literal.
    return text.c_str();
  }
  // Text that cannot be parsed fails the test, while the status of the mapping is left to the
  // caller, who may expect 64.
  uint32_t Map(const char* text, _tagGuid* id) {
    PathBuffer parsed;
    EXPECT_EQ(EntGetPathFromString(text, sizeof(parsed.bytes), parsed.path()), 0u) << text;
    return DtbClsMapPathToObjectId(&request_, parsed.path(), id);
  }
};

TEST_F(PathsTest, TheRootsPathIsOneComponentNamedRoot) {
  PathBuffer built;
  ASSERT_EQ(DtbClsGetPath(&request_, &root_, 0, built.path()), 0u);
  ASSERT_EQ(built.path()->count, 1u);
  _tagDTBCOMP component;
  ASSERT_EQ(EntGetPathComponent(built.path(), 0, &component), 0u);
  EXPECT_STREQ(component.name, "root");
  EXPECT_EQ(component.classId, 384u);
  // A zero id is no error: the call succeeds and gives a path of no components.
  _tagGuid invalid = {};
  ASSERT_EQ(DtbClsGetPath(&request_, &invalid, 0, built.path()), 0u);
  EXPECT_EQ(built.path()->count, 0u);
}

TEST_F(PathsTest, PathsStopAtTheirClassOrObjectAndADeepOneGives1058) {
  _tagGuid a = {}, b = {}, c = {};
  ASSERT_EQ(Add(root_, 1538, "a", &a), 0u);
  ASSERT_EQ(Add(a, 1539, "b", &b), 0u);
  ASSERT_EQ(Add(b, 1539, "c", &c), 0u);
  EXPECT_EQ(Display(c), "root\\a\\b\\c");
  PathBuffer built;
  // Going up from c, the first object of class 1538 is a, and it is kept: a, b, c, without the
  // root.
  ASSERT_EQ(DtbClsGetPath(&request_, &c, 1538, built.path()), 0u);
  EXPECT_EQ(built.path()->count, 3u);  // the grandparent first
  // A stop object, unlike a stop class, is itself left out, so only b and c remain.
  ASSERT_EQ(DtbClsGetPathExEx(&request_, &c, &a, DTB_NO_STOP_CLASS, 0, built.path()), 0u);
  EXPECT_EQ(built.path()->count, 2u);
  _tagGuid found = {};
  // A path without a macro begins at the root whatever its first name.
  EXPECT_EQ(DtbClsMapPathToObjectId(&request_, built.path(), &found), 64u);

  // Sixteen names of 250 bytes run past 4096 bytes.
  _tagGuid deep = root_;
  // Each new id becomes the next parent, so the folders nest; the names alone take 16 times 250,
  // or 4000 bytes.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(Add(deep, 1538, std::string(250, char('a' + i)), &deep), 0u);
  EXPECT_EQ(DtbClsGetPath(&request_, &deep, 0, built.path()), 1058u);
}

TEST_F(PathsTest, MacrosMapCaseInsensitivelyAndNamesAreFoundBelowThem) {
  _tagGuid user = {}, found = {};
  ASSERT_EQ(Add(PrvSecurityObjectId(), 625, "Alice", &user), 0u);
  const struct {
    const char* text;
    _tagGuid expected;
  } cases[] = {
      {"%security%", PrvSecurityObjectId()},
      {"%SECURITY%\\alice", user},
      {"root\\Security\\Alice", user},
      {"anything\\Security", PrvSecurityObjectId()},
      {"%Home%", Fixed(1)},
      {"%network%", Fixed(2)},
  };
  for (const auto& row : cases) {
    ASSERT_EQ(Map(row.text, &found), 0u) << row.text;
    EXPECT_TRUE(Same(found, row.expected)) << row.text;
  }
  // The macro resolves, but no child has this name, which gives 64 as for a plain path.
  EXPECT_EQ(Map("%Security%\\nobody", &found), 64u);
}

TEST_F(PathsTest, ExpansionAppendsNamesThatFitAndCopiesPlainText) {
  const std::string home = Display(Fixed(1));
  char text[4097];
  ASSERT_EQ(DtbClsExpandDisplayPath(&request_, "%Home%\\a\\b", sizeof(text), text), 0u);
  EXPECT_EQ(std::string(text), home + "\\a\\b");
  // Room for "\a" and its NUL, not for "\b".
  const uint32_t size = static_cast<uint32_t>(home.size() + 3);
  // Names are dropped whole and the status is still 0. Were the home path 9 characters long, size
  // would be 12, while the full text would need 14.
  ASSERT_EQ(DtbClsExpandDisplayPath(&request_, "%Home%\\a\\b", size, text), 0u);
  EXPECT_EQ(std::string(text), home + "\\a");
  ASSERT_EQ(DtbClsExpandDisplayPath(&request_, "plain\\x", sizeof(text), text), 0u);
  EXPECT_STREQ(text, "plain\\x");
}

TEST_F(PathsTest, TheHostIsTheFirstHostComponentAndNoneGives64WithTheTrace) {
  _tagGuid host = {}, below = {}, found = {};
  ASSERT_EQ(Add(Fixed(2), DTB_CLASS_HOST, "machine", &host), 0u);
  ASSERT_EQ(Add(host, 1538, "C:", &below), 0u);
  // The path goes on to C: below the host, yet the answer is the host and not the last component.
  ASSERT_EQ(DtbClsDetermineHostObjectIdFromDisplayPath(&request_, "%Network%\\machine\\C:", &found),
            0u);
  EXPECT_TRUE(Same(found, host));
  TraceCapture trace({DTB_TRACE});
  EXPECT_EQ(DtbClsDetermineHostObjectIdFromDisplayPath(&request_, "%Home%", &found), 64u);
  EXPECT_TRUE(trace.Contains("Dtb: Host component not found"));
  EXPECT_EQ(DtbClsDetermineHostObjectIdFromDisplayPath(&request_, "%Network%\\gone", &found), 64u);
}

TEST_F(PathsTest, Command58MapsADisplayPathAndGivesItsObjectsPath) {
  uint64_t connection = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection), 0u);
  _tagGuid a = {};
  ASSERT_EQ(Add(Fixed(1), 1538, "Docs", &a), 0u);
  const char text[] = "%home%\\docs";
  // sizeof counts the NUL, so the 11 characters of the text add 12 bytes to the fixed part.
  const uint32_t length = offsetof(_tagDTBCMD_FIND_PATH, trailing) + sizeof(text);
  _tagSYSCMD_HDR* packet = nullptr;
  ASSERT_EQ(SvcResizeConnectionBuffer(connection, 0, length, &packet), 0u);
  auto* request = reinterpret_cast<_tagDTBCMD_FIND_PATH*>(packet);
  request->view = 0;
  request->find = 0;
  memcpy(request->trailing, text, sizeof(text));
  ASSERT_EQ(PrvPathFromDisplayCommand(nullptr, connection, length, packet), 0u);
  // The packet is fetched again, so the reply is read from wherever the connection now keeps its
  // buffer.
  ASSERT_EQ(SvcGetConnectionBuffer(connection, nullptr, &packet), 0u);
  const auto* reply = reinterpret_cast<_tagDTBRPL_PATH_FROM_DISPLAY*>(packet);
  EXPECT_TRUE(Same(reply->objectId, a));
  char display[4097];
  ASSERT_EQ(EntConvertToDisplayPath(&reply->path, 0, sizeof(display), display), 0u);
  EXPECT_EQ(display, Display(a));
  uint32_t replyLength = 0;
  SvcGetCommandLength(packet, &replyLength);
  // The reply is 64 bytes followed by the path at its actual length, not by a full path buffer.
  EXPECT_EQ(replyLength, 64u + EntGetPathLength(&reply->path));
  SvcReleaseConnection(connection);
}

// With a support instance to hold the node's object id, as the system
// manager makes it.
class DatabaseMacroTest : public PathsTest {
 protected:
  void SetUp() override {
    PathsTest::SetUp();
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    // The field must be free, as the instance made here takes it over and TearDown sets it back to
    // 0.
    ASSERT_EQ(glb->supInstance, 0u);
    ASSERT_EQ(SvcAllocateInstance(0, SVC_INSTANCE_TYPE_SUP, "sup", "machine", &glb->supInstance),
              0u);
  }
  void TearDown() override {
    PrvSetDatabaseMachineWait(nullptr);
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    SvcReleaseInstance(glb->supInstance);
    glb->supInstance = 0;
    // The registration is shut down with the catalog lock let go, and the lock is taken again
    // before the base fixture's teardown, which expects it as the tests had it.
    PrvUnlockCatalog();
    PrvRegDeinitialize();
    PrvLockCatalog();
    PathsTest::TearDown();
  }
  // This machine's host as a registration leaves it: the record, and the
  // node's object id in the support instance.
  _tagGuid RegisterHost() {
    _tagDTBREGOBJ host = {};
    host.nodeGuid = {{0x11, 0x22, 0x33, 0x44}};
    host.instance = 1;
    host.classId = DTB_CLASS_HOST;
    host.flags = 1;
    EXPECT_EQ(DtbClsRegisterObject(0, &host, "machine"), 0u);
    EXPECT_EQ(host.status, 0u);
    // The object id is filled in by the registration, so it can be stored for the node only now.
    SetNodeObjectId(host.objectId);
    return host.objectId;
  }
};

TEST_F(DatabaseMacroTest, BothDatabaseMacrosResolveToTheRegisteredHost) {
  const _tagGuid host = RegisterHost();
  _tagGuid found = {};
  for (const char* text : {"%Database%", "%DATABASEMACHINE%"}) {
    ASSERT_EQ(Map(text, &found), 0u) << text;
    EXPECT_TRUE(Same(found, host)) << text;
  }
  EXPECT_EQ(Display(Fixed(DTB_FIXED_DATABASE)), Display(host));
  ASSERT_EQ(DtbClsDetermineHostObjectIdFromDisplayPath(&request_, "%databaseMachine%", &found), 0u);
  EXPECT_TRUE(Same(found, host));
}

// The macro waits for a registration with the catalog lock let go: the
// registration itself and other commands run meanwhile.
TEST_F(DatabaseMacroTest, TheMachineMacroWaitsForARegistrationHoldingUpNoOtherCommand) {
  // The wait function captures nothing, so what it shares with the test is static, and is set back
  // below in case the test runs again in the same process.
  static std::mutex mutex;
  static std::condition_variable changed;
  static int waits = 0;
  static bool registered = false;
  waits = 0;
  registered = false;
  // Reports that the wait has begun, then blocks until the host is registered; the condition
  // variable frees the mutex meanwhile.
  PrvSetDatabaseMachineWait([](uint32_t milliseconds) {
    EXPECT_EQ(milliseconds, 2000u);
    std::unique_lock<std::mutex> hold(mutex);
    ++waits;
    changed.notify_all();
    changed.wait(hold, [] { return registered; });
  });
  PrvUnlockCatalog();
  uint32_t status = 1;
  _tagGuid found = {};
  std::thread asking([&] {
    PrvLockCatalog();
    // The thread takes a request of its own, as the test thread uses request_ in Map at the same
    // time.
    _tagDTBREQUEST request = {};
    EXPECT_EQ(DtbClsGetRequest(0, 0, &request), 0u);
    PathBuffer parsed;
    EXPECT_EQ(EntGetPathFromString("%databaseMachine%", sizeof(parsed.bytes), parsed.path()), 0u);
    status = DtbClsMapPathToObjectId(&request, parsed.path(), &found);
    DtbClsPutRequest(&request);
    PrvUnlockCatalog();
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [] { return waits == 1; });
  }
  // The other thread is inside its wait by now. If it still held the catalog lock, this line would
  // never return.
  PrvLockCatalog();
  _tagGuid home = {};
  EXPECT_EQ(Map("%Home%", &home), 0u);
  const _tagGuid host = RegisterHost();
  PrvUnlockCatalog();
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Set under the mutex, so the change cannot slip in between the waiter's check and its sleep
    // and lose the wake-up.
    registered = true;
  }
  changed.notify_all();
  // status and found are plain variables written by the thread, so they may be read only after the
  // join.
  asking.join();
  PrvLockCatalog();
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(Same(found, host));
  // One wait is enough: the attempt after it finds the new host.
  EXPECT_EQ(waits, 1);
}

TEST_F(DatabaseMacroTest, NoHostRecordAfterFiveAttemptsGives1620) {
  static int waits = 0;
  waits = 0;
  // Returning at once spares the test five waits of 2000 ms each.
  PrvSetDatabaseMachineWait([](uint32_t) { ++waits; });
  TraceCapture trace({CRITICAL});
  _tagGuid found = {};
  EXPECT_EQ(Map("%databaseMachine%", &found), 1620u);
  EXPECT_EQ(waits, 5);
  EXPECT_TRUE(trace.Contains("Expansion of database macro failed, forcing registration"));
}

}  // namespace
