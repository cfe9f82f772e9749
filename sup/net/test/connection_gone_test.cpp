// A connection the agent accepted goes away (the peer hangs it up, or the
// peer's socket closes and takes the session along): its handlers run once,
// support event 0x3000F is raised once, and the class-layer resources it
// owns are released.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "sup++/core/y_resource.h"
#include "sup++/core/y_resource_manager.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/thread/events.h"
#include "sup/thread/work_pool.h"
#include "support/session_peer.h"

namespace {

// Ends connections in two ways, by a peer that hangs up or drops its socket and by releasing an
// outgoing connection's session, and counts what follows. OnConnectionDead, OnEvent and Probe's
// destructor record into globals, which the tests poll through WaitFor because the updates may
// come from other threads. SetUp registers the event handler before a test makes its connection,
// so an early raise is not missed. The polls wait for the first effect, and the exact counts after
// them catch a second one.
const uint32_t kType = 0xF0001;
const uint32_t kConnectionGone = 0x3000F;

std::atomic<int> g_deletions{0};
std::atomic<int> g_handlerCalls{0};
std::mutex g_goneLock;
// A multiset keeps a second raise for the same handle visible as a count of 2. Nothing clears it
// between tests, so lookups go by one connection's key.
std::multiset<uint64_t> g_gone;  // (handle << 1) | outgoing, per 0x3000F

struct Probe : TQ::YBase {
  Probe() : YBase("Probe", true) {}
  ~Probe() override { ++g_deletions; }
};

void OnConnectionDead(uint64_t, uint32_t value, _tagVariant*) {
  if (value == 1) ++g_handlerCalls;
}

void OnEvent(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  // The null check has to come before data[0] and data[1] are read.
  if (eventId != kConnectionGone || data == nullptr) return;
  std::lock_guard<std::mutex> guard(g_goneLock);
  // The low bit keeps the two directions apart: handle 5 is stored as 10 when incoming and as 11
  // when outgoing.
  g_gone.insert((PrvVariantHandle(data[0]) << 1) | data[1].value.u32);
}

size_t GoneCount(uint64_t conn) {
  std::lock_guard<std::mutex> guard(g_goneLock);
  return g_gone.count(conn << 1);  // incoming: 0
}

template <typename F>
bool WaitFor(F done) {
  // The limit turns an event that never comes into a failed expectation instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class ConnectionGoneTest : public AgentSuite {
 protected:
  void SetUp() override {
    g_deletions = 0;
    g_handlerCalls = 0;
    ASSERT_EQ(SvcAllocateEventHandlerEx(OnEvent, "Connection gone test", SVC_EVENT_ANY_GROUP,
                                        kConnectionGone, 0, 0, nullptr, &events_),
              SVC_OK);
  }
  void TearDown() override {
    SvcReleaseEventHandler(events_);
    EXPECT_TRUE(ReleaseAllSessions());
  }
  uint64_t events_ = 0;
};

TEST_F(ConnectionGoneTest, HangUpAndLostSessionReleaseWhatTheConnectionOwnedOnce) {
  for (const bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "CONNECT HUP" : "socket closed");
    // Declared outside the peer's block, so the manager is still alive when the deletion is
    // awaited and its own destruction cannot be the cause.
    TQ::YResourceManager manager;
    uint64_t conn = 0;
    {
      RawPeer peer(port());
      ASSERT_FALSE(peer.Handshake().empty());
      uint32_t seq = 1;
      const uint32_t low = peer.OpenConnection(&seq, 7);
      ASSERT_NE(low, 0u);
      // A full handle is the type in the upper 32 bits and the number the peer was given in the
      // lower 32.
      conn = (uint64_t(HANDLE_TYPE_CONNECTION) << 32) | low;
      uint32_t flags = 0;
      ASSERT_EQ(SvcGetConnectionFlags(conn, &flags), SVC_OK);
      ASSERT_EQ(flags & SYS_CON_INCOMING, uint32_t(SYS_CON_INCOMING));

      ASSERT_EQ(SvcSetConnectionEventHandler(conn, 0, OnConnectionDead, nullptr), SVC_OK);
      TQ::YResource<Probe> probe(kType, new Probe, "probe");
      probe.SetResourceOwner(HANDLE_TYPE_CONNECTION, conn);
      manager.RegisterConnectionOwnedResource(TQ::YConnection(conn), probe);
      // The local gives up its ownership, leaving the connection as the owner whose end has to
      // delete the Probe.
      probe.ReleaseOwnership();

      if (hangUp) {
        _tagSYSCMD_HDR hup = {};
        hup.type = SYS_PKT_CONNECT_HUP;
        hup.commandLength = SYS_CMD_HEADER_LENGTH;
        hup.hRemoteConn = low;
        hup.sequenceCounter = ++seq;
        hup.sequenceTime = 7;
        ASSERT_TRUE(peer.Send(&hup, sizeof(hup)));
        _tagSYSCMD_HDR ack = {};
        ASSERT_TRUE(peer.Recv(&ack, sizeof(ack)));
        EXPECT_EQ(ack.type, uint32_t(SYS_PKT_ACK));
        EXPECT_EQ(ack.hRemoteConn, 0x777u);
        // Waited for while the peer's socket is still open and probe is in scope, so the hang-up
        // alone must have caused the deletion.
        ASSERT_TRUE(WaitFor([] { return g_deletions.load() == 1; }));
      }
    }  // the peer's socket closes here
    // Already true after a hang-up; in the other round the closed socket has to bring it about.
    ASSERT_TRUE(WaitFor([] { return g_deletions.load() == 1; }));
    EXPECT_TRUE(WaitForNoSession());
    EXPECT_TRUE(WaitFor([conn] { return SvcIsConnectionDead(conn) == SVC_CONNECTION_INVALID; }));
    _tagSYSCON* con = nullptr;
    EXPECT_TRUE(WaitFor([&] { return SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != 0; }));
    EXPECT_TRUE(WaitFor([conn] { return GoneCount(conn) >= 1; }));
    // The handlers and the event come from one marking, so one handler call
    // means one raise.
    EXPECT_EQ(g_handlerCalls.load(), 1);
    EXPECT_EQ(GoneCount(conn), 1u);
    EXPECT_EQ(g_deletions.load(), 1);
    // Starts at 99 so that a call that writes nothing fails the check for 0.
    uint32_t left = 99;
    SvcGetResourceCountOfType(kType, &left);
    EXPECT_EQ(left, 0u);
    // SetUp runs once per test, not per round, so the second round needs its own reset.
    g_deletions = 0;
    g_handlerCalls = 0;
  }
}

// An outgoing connection that loses its session the same way reports
// itself with 1.
TEST_F(ConnectionGoneTest, AnOutgoingConnectionWhoseSessionEndsIsReportedOnce) {
  uint64_t conn = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "gone", 0, &conn), SVC_OK);
  ASSERT_EQ(SvcSetConnectionEventHandler(conn, 0, OnConnectionDead, nullptr), SVC_OK);
  uint64_t session = 0;
  ASSERT_EQ(SvcGetConnectionSession(conn, &session), SVC_OK);
  ASSERT_EQ(SvcReleaseSession(0, session), SVC_OK);
  // Checked without waiting: the connection has to be dead by the time SvcReleaseSession returns.
  EXPECT_EQ(SvcIsConnectionDead(conn), SVC_CONNECTION_INVALID);
  EXPECT_TRUE(WaitFor([conn] {
    std::lock_guard<std::mutex> guard(g_goneLock);
    return g_gone.count((conn << 1) | 1) == 1;
  }));
  EXPECT_EQ(g_handlerCalls.load(), 1);
  uint64_t work = 0;
  ASSERT_EQ(SvcReleaseConnectionDetached(conn, &work), SVC_OK);
  SvcWaitForWorkToComplete(&work);
  EXPECT_EQ(g_handlerCalls.load(), 1) << "the release marks it again without handlers";
}

}  // namespace
