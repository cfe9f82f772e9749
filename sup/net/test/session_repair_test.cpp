// Session repair in one process: the library's client reaches the agent's
// listener through a relay that cuts every connection at a chosen byte,
// and raw peers speak the repair exchange by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "peer/peer_relay.h"
#include "platform/clock.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_connection.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/net/session_request.h"
#include "sup/net/socket.h"
#include "sup/thread/work_pool.h"
#include "support/session_peer.h"

namespace {

// Breaks sessions on purpose and checks how client and agent resume or give up. Both run in this
// process, so one configuration, one trace and one session count cover the two sides. Most tests
// send RoundTrip through the fixture's relay, which cuts or damages the stream at a chosen byte;
// others use raw peers to hold one step of the repair open. Progress on other threads is seen
// through trace lines, which have to be awaited before the next step depends on them. Hooks
// replace the pauses and inject send faults, and TearDown puts them back.
constexpr uint32_t kSupportService = 0x30000000;

// Lines holding part (and, when given, also within).
size_t Count(const TraceCapture& trace, const std::string& part, const std::string& within = "") {
  size_t n = 0;
  // The default for within is empty and is found in every text, so it then filters nothing.
  for (const std::string& text : trace.Texts())
    n += text.find(part) != std::string::npos && text.find(within) != std::string::npos;
  return n;
}

template <typename F>
bool WaitFor(F done, int ms = 20000) {
  // Uses the real clock, so the wait still ends in tests that stop the platform's clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The pause between client repair rounds: none, or held until released.
std::mutex g_pauseLock;
std::condition_variable g_pauseMoved;
// Guarded by g_pauseLock, as the test changes it while a repair round may be waiting on it.
bool g_pauseHeld = false;
void RoundPause(uint32_t) {
  std::unique_lock<std::mutex> lock(g_pauseLock);
  // Returns at once unless the pause is held. The predicate covers a release that came before the
  // wait, and the limit frees the round if a test never releases it.
  g_pauseMoved.wait_for(lock, std::chrono::seconds(20), [] { return !g_pauseHeld; });
}
void HoldPause(bool held) {
  {
    std::lock_guard<std::mutex> guard(g_pauseLock);
    g_pauseHeld = held;
  }
  // Wakes rounds already waiting; without it a release would go unnoticed until their 20 seconds
  // are over.
  g_pauseMoved.notify_all();
}
void NoPause(uint32_t) {}

// Fails every request the client session sends.
uint32_t FailRequests(const _tagSYSSES* ses, const _tagSYSCMD_HDR* packet) {
  // Any nonzero value fails the send. Packets of other types get 0, so the repair exchange works
  // while the request never gets through.
  return ses->type == SES_TYPE_CLIENT && packet->type == SYS_PKT_COMMAND_REQUEST ? 51u : 0u;
}

// Flips one byte at a given offset of the next packets of one type that
// the relay carries from the agent, parsing the stream by commandLength.
struct PacketFlipper {
  uint32_t type;
  // Counted from the packet's first byte. It has to be 4 or more, because the type in bytes 0 to 3
  // must be read before it can be compared.
  uint32_t at;
  // Flips still to do, counted across connections. It is atomic because the test and the relay may
  // use it from different threads.
  std::atomic<int> budget;
  // Stream offset at which the current packet starts. It outlives a call because a packet may be
  // spread over several chunks.
  uint64_t next = 0;
  uint8_t header[48] = {};

  void operator()(uint8_t* data, size_t length, uint64_t offset) {
    // Offset 0 means a new connection, whose packets are counted from its own start.
    if (offset == 0) next = 0;
    for (size_t i = 0; i < length; ++i) {
      const uint64_t pos = offset + i;
      if (pos < next) continue;
      const uint64_t index = pos - next;
      // Copied before the flip below, so the damage does not reach the parser's own type and
      // length.
      if (index < 48) header[index] = data[i];
      uint32_t packetType = 0, packetLength = 0;
      std::memcpy(&packetType, header, 4);
      std::memcpy(&packetLength, header + 16, 4);
      // Header bytes of the previous packet remain until they are overwritten, but at this index
      // the type is already the current one.
      if (index == at && packetType == type && budget > 0) {
        // XOR with a nonzero value changes the byte whatever it was, so a flip cannot go
        // unnoticed.
        data[i] ^= 0x5A;
        --budget;
      }
      if (index == 47 && packetLength < 48) next = pos + 1;  // not a packet: give up on it
      // The last byte of a packet moves the start on: with a length of 3048, index 3047 ends it
      // and the next byte is index 0 again.
      if (index >= 47 && index + 1 == std::max<uint32_t>(packetLength, 48)) next = pos + 1;
    }
  }
};

// Puts a relay in front of the agent's listener and shortens the repair limits. The configuration
// is shared by the process, so it is saved before a test and put back after it.
class SessionRepairTest : public AgentSuite {
 protected:
  void SetUp() override {
    _tagSYSSESCONFIG* c = PrvSessionConfig();
    // Taken before the changes below, so that TearDown can restore the whole struct at once.
    saved_ = *c;
    savedInactivity_ = SvcGetGlobalDataEx()->inactivityTimeout;
    c->maxServerSessionRepairWait = 5;
    c->maxClientSessionRepairAttempt = 30;
    c->crcRetryDelayPeriod = 10;
    PrvSetClientRepairPause(RoundPause);
    PrvSetConnectRetryPause(NoPause);
    std::string error;
    // Port 0 leaves the choice to the system; RelayTarget asks the relay for the port it got.
    ASSERT_TRUE(relay_.Start(0, "127.0.0.1", static_cast<uint16_t>(port()), &error)) << error;
  }

  void TearDown() override {
    // What could hold up a repair goes first: the relay, a held pause, the stopped clock and the
    // send fault. Then the sessions can end, and the configuration and pause hooks are reset after
    // that, when no session should need them.
    relay_.Stop();
    HoldPause(false);
    platform::StopTestClock();
    PrvSetSessionSendFault(nullptr);
    EXPECT_TRUE(ReleaseAllSessions());
    *PrvSessionConfig() = saved_;
    SvcGetGlobalDataEx()->inactivityTimeout = savedInactivity_;
    PrvSetClientRepairPause(nullptr);
    PrvSetConnectRetryPause(nullptr);
  }

  std::string RelayTarget() const { return "127.0.0.1:" + std::to_string(relay_.Port()); }

  // One request; the agent offers no service, so the reply is the
  // request's own data with ccode 59.
  static uint32_t RoundTrip(uint64_t conn, const std::vector<uint8_t>& data,
                            std::vector<uint8_t>* back) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, kSupportService, 1,
                                         48 + static_cast<uint32_t>(data.size()), &packet);
    if (status != SVC_OK) return status;
    std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, data.data(), data.size());
    status = SvcSubmitRequestEx(conn, 0, 0, &packet);
    // Other statuses leave back untouched, so callers compare it after this one alone.
    if (status == SVC_SERVICE_NOT_REGISTERED)
      back->assign(reinterpret_cast<uint8_t*>(packet) + 48,
                   reinterpret_cast<uint8_t*>(packet) + packet->commandLength);
    SvcReleaseCommand(conn);
    return status;
  }

  static std::vector<uint8_t> Random(size_t n) {
    // A fixed seed gives the same bytes on every call, so a failure can be repeated, and a shorter
    // result is the beginning of a longer one.
    std::mt19937 random(97);
    std::vector<uint8_t> data(n);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    return data;
  }

  peer::Relay relay_;
  _tagSYSSESCONFIG saved_;
  uint32_t savedInactivity_ = 0;
};

TEST_F(SessionRepairTest, AReplyCutMidwayResumesAtThePeersOffset) {
  TraceCapture trace({SESSION, SESSION_REP, SESSION_PAK});
  const uint64_t conn = Open(RelayTarget());
  // A second connection on the same session adds its records to the repair state and shows below
  // that it survives the repair.
  const uint64_t second = Open(RelayTarget());
  ASSERT_NE(second, 0u);
  // The reply's header starts at the next byte from the agent.
  relay_.CutFromTargetAt(relay_.FromTarget() + 60000);
  // With the 48-byte header the reply is 100000 bytes long, so the cut at 60000 falls inside its
  // data.
  const std::vector<uint8_t> data = Random(100000 - 48);
  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(conn, data, &back), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_TRUE(back == data) << "one reply, equal to what was sent";
  EXPECT_EQ(relay_.Cuts(), 1u);
  EXPECT_TRUE(trace.Contains("Re-queuing at remote offset 60000"));
  EXPECT_TRUE(trace.Contains("Client session recovered"));
  // The request's return proves the client's recovery only; the agent's line may come later and is
  // awaited.
  EXPECT_TRUE(WaitForTrace(trace, "Server session recovered after socket error"));
  // Two connections: 84 + 44 x (1 + 2 x 2) bytes each way.
  size_t states = 0;
  for (const std::string& text : trace.Texts())
    if (text.find("SEND SESSION REPAIR") != std::string::npos) {
      ++states;
      // 84 + 44 x 5 = 304 for the two connections.
      EXPECT_NE(text.find("commandLength=304"), std::string::npos) << text;
    }
  // One state packet from each side, both in this trace because client and agent share the
  // process.
  EXPECT_EQ(states, 2u);
  uint32_t repairs = 0;
  ASSERT_EQ(SvcGetSessionRepairCountFromConn(conn, &repairs), SVC_OK);
  EXPECT_EQ(repairs, 1u);
  uint32_t count = 0;
  _tagSYSADR* addresses = nullptr;
  char host[64] = {};
  ASSERT_EQ(SvcGetRemoteHostAddresses(conn, &count, &addresses, sizeof(host), host), SVC_OK);
  EXPECT_STRNE(host, "");
  const TQ::YConnection connection(conn);
  EXPECT_EQ(connection.GetSessionRepairCount(), 1u);
  const TQ::YHeapPtr<_tagSYSADR> copy = connection.GetRemoteHostAddresses();
  EXPECT_EQ(copy.Size(), count * sizeof(_tagSYSADR));
  if (count) EXPECT_EQ(std::memcmp(copy.GetBlock(), addresses, copy.Size()), 0);
  // The address list is the caller's to release, and may be null when the count is 0.
  if (addresses) SvcReleaseMemory(addresses);
  // A handle no connection has: the class layer has to turn the failing status into an exception.
  EXPECT_THROW(TQ::YConnection(0x4000100000999ull).GetSessionRepairCount(), TQ::YError);
  EXPECT_THROW(TQ::YConnection(0x4000100000999ull).GetRemoteHostAddresses(), TQ::YError);
  // The session goes on as before.
  EXPECT_EQ(RoundTrip(second, {1, 2, 3}, &back), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
  Close(conn);
  Close(second);
}

TEST_F(SessionRepairTest, ARequestThePeerNeverGotIsResentWholeAndAnAckItHasIsNot) {
  TraceCapture trace({SESSION, SESSION_REP, SESSION_PAK});
  const uint64_t conn = Open(RelayTarget());
  std::vector<uint8_t> back;
  ASSERT_EQ(RoundTrip(conn, {4}, &back), SVC_SERVICE_NOT_REGISTERED);
  // The agent has both ACKs (of its CONNECT REPLY and of its reply).
  ASSERT_TRUE(WaitFor([&] { return Count(trace, "RECV ACK") == 2; }));
  // One byte of the next request gets through: the agent drops the
  // partial header, so the request comes again whole; our ACK of the
  // first reply it has.
  relay_.CutFromClientAt(relay_.FromClient() + 1);
  // Both ACKs are through by now, so the one byte the relay lets pass belongs to this request and
  // not to a late ACK.
  const std::vector<uint8_t> data = Random(5000);
  EXPECT_EQ(RoundTrip(conn, data, &back), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(relay_.Cuts(), 1u);
  // The three traces tell the outcomes apart: the request is queued again from its start, the ACK
  // is left alone, and nothing resumes at an offset.
  EXPECT_TRUE(trace.Contains("Re-queuing command as remote host never got it"));
  EXPECT_TRUE(trace.Contains("Remote recv command received this packet fully, no action taken"));
  EXPECT_FALSE(trace.Contains("Re-queuing at remote offset"));
  Close(conn);
}

TEST_F(SessionRepairTest, ChecksumFailuresAreReadAgainThroughARepair) {
  struct Row {
    const char* name;
    // Byte 8 lies in the 48-byte header, and byte 60 is byte 12 of the data.
    uint32_t at;  // byte of the reply that flips
    // One flip lets the second reading succeed, while 1000 outlast the retries.
    int flips;
    const char* trace;
    uint32_t status;
  } rows[] = {
      {"header once", 8, 1, "Failed to validate packet header checksum",
       SVC_SERVICE_NOT_REGISTERED},
      {"data once", 60, 1, "Failed to validate packet data checksum", SVC_SERVICE_NOT_REGISTERED},
      {"header always", 8, 1000, "3 tries to get correct crc", SVC_SESSION_INVALID},
  };
  // Set before the sessions are opened, so that both ends agree on checksums; without them the
  // flipped bytes would not be noticed.
  PrvSessionConfig()->capabilities = SES_CAP_CHECKSUM;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TraceCapture trace({SESSION, SESSION_REP});
    // The atomic budget makes the flipper impossible to copy, so the filter's copies share one
    // object and its count.
    auto flipper = std::make_shared<PacketFlipper>();
    flipper->type = SYS_PKT_COMMAND_REPLY;
    flipper->at = row.at;
    flipper->budget = row.flips;
    // In place before Open, because the flipper has to follow the stream from offset 0 to find
    // where packets start.
    relay_.SetTargetFilter([flipper](uint8_t* d, size_t n, uint64_t o) { (*flipper)(d, n, o); });
    const uint64_t conn = Open(RelayTarget());
    const std::vector<uint8_t> data = Random(3000);
    std::vector<uint8_t> back;
    EXPECT_EQ(RoundTrip(conn, data, &back), row.status);
    if (row.status == SVC_SERVICE_NOT_REGISTERED) {
      EXPECT_TRUE(back == data) << "the damaged bytes never reached the caller";
      EXPECT_EQ(Count(trace, row.trace), 1u);
      EXPECT_TRUE(trace.Contains("Client session recovered"));
    } else {
      EXPECT_TRUE(WaitForTrace(trace, row.trace));
      // The first reading and the three tries after it fail, which makes 4.
      EXPECT_EQ(Count(trace, "Failed to validate packet header checksum"), 4u);
    }
    Close(conn);
    relay_.SetTargetFilter(nullptr);
    // The next row needs a new session and not this one with its repairs already counted.
    EXPECT_TRUE(ReleaseAllSessions());
  }
}

TEST_F(SessionRepairTest, ASecondRepairWhileOneRunsIsRejected) {
  TraceCapture trace({SESSION, SESSION_REP});
  RawPeer first(port());
  ASSERT_FALSE(first.Handshake().empty());
  // The agent has to know the session before another socket can ask to repair it.
  ASSERT_TRUE(WaitForTrace(trace, "Setting server session handle ready"));
  RawPeer running(port());
  // Only the first half of the repair: without FinishRepair the agent stays in it, which leaves
  // time for the duplicate.
  ASSERT_FALSE(running.Handshake(false, &first.sessionId()).empty());
  // The agent now waits for our state; a second repair meanwhile goes.
  RawPeer duplicate(port());
  EXPECT_TRUE(duplicate.Handshake(false, &first.sessionId()).empty());
  EXPECT_TRUE(WaitForTrace(trace, "Duplicate repair attempt rejected"));
  EXPECT_TRUE(duplicate.WaitClosed());
  // The rejected duplicate must not have disturbed the repair already running.
  EXPECT_FALSE(running.FinishRepair(first.sessionId()).empty());
  EXPECT_TRUE(WaitForTrace(trace, "Successfully repaired server sesion"));
  EXPECT_TRUE(WaitForTrace(trace, "Server session recovered after socket error"));
  // The repair gave the session a new socket and did not add a second session.
  EXPECT_EQ(SessionCount(), 1u);
}

TEST_F(SessionRepairTest, ARepairSoonAfterAHealthyRepairIsTooFrequent) {
  TraceCapture trace({SESSION, SESSION_REP});
  SvcGetGlobalDataEx()->inactivityTimeout = 60000;  // spacing 10 s
  // Raw peers carry no packets, so the second repair finds the session hung;
  // its pause would wait for the stopped clock.
  PrvSessionConfig()->hungSessionDelayPeriod = 0;
  // Stopped before the first handshake, so the time between repairs is exactly what the test adds.
  platform::StartTestClock();
  RawPeer first(port());
  ASSERT_FALSE(first.Handshake().empty());
  ASSERT_TRUE(WaitForTrace(trace, "Setting server session handle ready"));
  RawPeer repaired(port());
  ASSERT_FALSE(repaired.Repair(first.sessionId()).empty());
  ASSERT_TRUE(WaitForTrace(trace, "Server session recovered after socket error"));
  // The repair's time is kept just before this line, maybe after the one above.
  ASSERT_TRUE(WaitForTrace(trace, "Successfully repaired server sesion"));
  // 5 s is inside the 10 s spacing, so the next attempt comes too early.
  platform::AdvanceTestClock(5000);
  {
    RawPeer early(port());
    EXPECT_TRUE(early.Repair(first.sessionId()).empty());
    EXPECT_TRUE(WaitForTrace(trace, "Too frequent repair attempt rejected"));
  }
  // 11 s after the good repair. Had the rejected attempt started the spacing anew, only 6 s would
  // have passed and this one would fail too.
  platform::AdvanceTestClock(6000);
  RawPeer later(port());
  EXPECT_FALSE(later.Repair(first.sessionId()).empty());
  EXPECT_TRUE(WaitFor([&] { return Count(trace, "Successfully repaired server sesion") == 2; }));
}

TEST_F(SessionRepairTest, AnUnknownSessionGetsSessionHupAndTheClientGivesUpAtOnce) {
  TraceCapture trace({SESSION, SESSION_REP});
  PrvSessionConfig()->maxServerSessionRepairWait = 0;  // the agent forgets at once
  const uint64_t conn = Open(RelayTarget());
  // Holds the client between its first and second round, so the agent can forget the session
  // meanwhile.
  HoldPause(true);
  // Has to come before the cut, or the first round could get through and repair the session.
  relay_.SetAccepting(false);
  relay_.CutFromTargetAt(relay_.FromTarget() + 100);
  std::vector<uint8_t> back;
  // Runs on a thread because the request blocks until the session is given up, and the steps below
  // have to happen during that time.
  std::thread caller([&] { EXPECT_EQ(RoundTrip(conn, Random(1000), &back), SVC_SESSION_INVALID); });
  // The agent's session is gone before the client's second round comes.
  ASSERT_TRUE(WaitForTrace(trace, "Repair being attempted for client session at all known"));
  ASSERT_TRUE(WaitForTrace(trace, "repair time has expired"));
  ASSERT_TRUE(WaitFor([] { return SessionCount() == 1; }));
  // Opened before the pause is released, so the second round reaches the agent and is told that
  // the session is unknown.
  relay_.SetAccepting(true);
  HoldPause(false);
  caller.join();
  EXPECT_TRUE(trace.Contains("Client repair failed, releasing session"));
  // One round that could not connect and one that was refused, although 30 are allowed.
  EXPECT_EQ(Count(trace, "Repair being attempted for client session at all known addresses"), 2u);
  EXPECT_TRUE(WaitForNoSession());
  Close(conn);
}

TEST_F(SessionRepairTest, ThirtyRepairsWithoutProgressEndAHungSession) {
  TraceCapture trace({SESSION, SESSION_REP});
  PrvSessionConfig()->hungSessionDelayPeriod = 10;
  PrvSetClientRepairPause(NoPause);
  const uint64_t conn = Open(Target());
  // Installed once the connection is open. With every request failing, no repair makes progress.
  PrvSetSessionSendFault(FailRequests);
  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(conn, {1}, &back), SVC_SESSION_INVALID);
  // The agent's side is hung as well, one step behind the client; either
  // may reach the limit first. The lines of the one that did count.
  std::string ended;
  ASSERT_TRUE(WaitFor([&] {
    // The part before the bracket identifies the session that gave up, and as the within argument
    // it keeps the other side's lines out of the counts.
    for (const std::string& text : trace.Texts())
      if (text.find("Terminating hung session, repaired 30 times with no progress") !=
          std::string::npos)
        ended = text.substr(0, text.find(" ["));
    return !ended.empty();
  }));
  const std::string& client = ended;
  EXPECT_EQ(Count(trace, "Hung session detected", client), 30u);
  // 1 MiB halved ten times, then no lower.
  EXPECT_EQ(Count(trace, "Adjusting max packet size to 2048 bytes", client), 1u);
  // The tenth halving reaches 1024 and the other 20 of the 30 repairs stay there, which makes 21
  // lines at 1024 and 20 at the lowest setting.
  EXPECT_EQ(Count(trace, "Adjusting max packet size to 1024 bytes", client), 21u);
  EXPECT_EQ(Count(trace, "Socket send buffer size is already at its lowest setting", client), 20u);
  Close(conn);
}

TEST_F(SessionRepairTest, AClientThatNeverComesBackIsReleasedAfterTheWait) {
  TraceCapture trace({SESSION, SESSION_REP});
  platform::StartTestClock();
  {
    RawPeer gone(port());
    ASSERT_FALSE(gone.Handshake().empty());
    ASSERT_TRUE(WaitForTrace(trace, "Setting server session handle ready"));
  }
  // The wait has to have begun before the clock moves, or the time added would not count towards
  // it.
  ASSERT_TRUE(WaitForTrace(trace, "now waiting for session to be repaired by client"));
  // 5 minutes are 300000 ms; stopping at 299000 shows that the session is still kept a second
  // before the end.
  platform::AdvanceTestClock(5 * 60000 - 1000);
  EXPECT_EQ(SessionCount(), 1u);
  EXPECT_FALSE(trace.Contains("repair time has expired"));
  platform::AdvanceTestClock(1000);
  EXPECT_TRUE(WaitForTrace(trace, "Server session repair time has expired"));
  EXPECT_TRUE(WaitForNoSession());
}

TEST_F(SessionRepairTest, AServerThatStaysAwayEndsTheClientAfterThirtyRounds) {
  TraceCapture trace({SESSION, SESSION_REP});
  PrvSetClientRepairPause(NoPause);
  const uint64_t conn = Open(RelayTarget());
  // Turned off before the cut, so that not even the first repair round can connect.
  relay_.SetAccepting(false);
  relay_.CutFromTargetAt(relay_.FromTarget() + 100);
  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(conn, Random(1000), &back), SVC_SESSION_INVALID);
  // One line per round, up to the limit of 30 set in SetUp.
  EXPECT_EQ(Count(trace, "Repair being attempted for client session at all known addresses"), 30u);
  EXPECT_TRUE(trace.Contains("Client repair failed, releasing session"));
  Close(conn);
}

// A server written by hand that answers the client's repair with a
// damaged state packet.
TEST_F(SessionRepairTest, BadRepairRepliesGive55) {
  struct Row {
    const char* name;
    uint32_t records;
    uint32_t extra;  // bytes past 84 + 44 x records
    const char* trace;
  } rows[] = {
      {"even record count", 2, 0, "Unexpected non-multiple of 2 connections"},
      {"length not 84 + 44k", 1, 1, "Client ip repair attempt failed"},
      {"above the command limit", 0, 0, "Client ip repair attempt failed"},
  };
  // A single attempt makes one bad reply enough to end the session, so the server has to play the
  // repair just once.
  PrvSessionConfig()->maxClientSessionRepairAttempt = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TraceCapture trace({SESSION, SESSION_REP});
    sockaddr_in a;
    const int listener = LoopbackListener(&a);
    ASSERT_GE(listener, 0);
    std::thread server([&] {
      // Shared by both handshakes, because the repair has to be answered with the id of the first
      // session.
      _tagGuid id = {};
      id.word[0] = 0x97;
      // Answers the connect packet; false on a failure.
      auto handshake = [&](RawPeer& peer) {
        _tagSYSSESCONNECT connect = {};
        if (!peer.Recv(&connect, sizeof(connect))) return false;
        // The connect packet may be longer than the struct; the remainder is read off so that the
        // next read starts at a packet.
        std::vector<uint8_t> rest(connect.commandLength - sizeof(connect));
        if (!rest.empty() && !peer.Recv(rest.data(), rest.size())) return false;
        connect.type = SYS_PKT_SESSION_CONNECT_SERVER;
        connect.commandLength = sizeof(connect);
        connect.mode = SES_MODE_PRIMARY;
        connect.sessionId = id;
        // Read to keep the stream in step; the content is not looked at.
        uint8_t validation[SES_VALIDATE_LENGTH];
        return peer.Send(&connect, sizeof(connect)) && peer.Recv(validation, sizeof(validation));
      };
      {
        RawPeer peer = RawPeer::Adopt(accept(listener, nullptr, nullptr));
        uint8_t request[91];
        if (!handshake(peer) || !peer.Recv(request, sizeof(request))) return;
        uint8_t reply[91] = {};
        _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(reply);
        h->type = SYS_PKT_CONNECT_REPLY;
        h->commandLength = 91;
        // The first 4 bytes after the request's header are the client's connection number, and the
        // reply is addressed to it. The reply gives the server's own number in the same place.
        std::memcpy(&h->hRemoteConn, request + 48, 4);
        h->sequenceCounter = h->sequenceTime = 1;
        const uint32_t mine = 0x999;
        std::memcpy(reply + 48, &mine, 4);
        _tagSYSCMD_HDR ack;
        // Waiting for the ACK makes sure the client has its connection before the socket closes,
        // so that the loss leads to a repair.
        if (!peer.Send(reply, sizeof(reply)) || !peer.Recv(&ack, sizeof(ack))) return;
      }  // closed without SESSION HUP: the client repairs
      RawPeer peer = RawPeer::Adopt(accept(listener, nullptr, nullptr));
      _tagSYSCMD_HDR header;
      if (!handshake(peer) || !peer.Recv(&header, sizeof(header))) return;
      // The client's state is read whole before the damaged one is sent.
      std::vector<uint8_t> rest(header.commandLength - sizeof(header));
      if (!peer.Recv(rest.data(), rest.size())) return;
      // The rows give 172, 129 and 84 bytes. Two records are wrong because one for the session and
      // two for each connection add up to an odd number.
      std::vector<uint8_t> state(84 + 44 * row.records + row.extra);
      _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(state.data());
      h->type = SYS_PKT_SESSION_REPAIR_REPLY;
      // With no records the length claims the first 84 + 44k above the limit, so the limit alone
      // is broken. For a limit of 1000 that is 84 + 44 x 21 = 1008.
      h->commandLength = row.records ? static_cast<uint32_t>(state.size())
                                     : 84 + 44 * ((PrvGetMaxCommandLength() - 84) / 44 + 1);
      std::memcpy(state.data() + 48, &id, sizeof(id));
      peer.Send(state.data(), state.size());
      // Keeps the socket open until the client closes it, so the repair fails because of the
      // packet and not because of a lost connection.
      peer.WaitClosed();
    });
    const uint64_t conn = Open("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ASSERT_NE(conn, 0u);
    uint64_t session = 0;
    ASSERT_EQ(SvcGetConnectionSession(conn, &session), SVC_OK);
    EXPECT_TRUE(WaitForTrace(trace, row.trace));
    EXPECT_TRUE(WaitForTrace(trace, "Client repair failed, releasing session"));
    EXPECT_FALSE(trace.Contains("Dumping sorted commands")) << "nothing was applied";
    // The thread accepts on the listener, so it has to finish before the socket is closed.
    server.join();
    close(listener);
    Close(conn);
    EXPECT_TRUE(WaitForNoSession());
  }
}

}  // namespace
