// Sessions over loopback in one process: the agent's listener on a free
// port, the library's own client, and a raw peer for packets the client
// never sends.
#include "sup/net/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "sup/codec/crc.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/io_buffer.h"
#include "sup/net/peer_access.h"
#include "sup/net/session_request.h"
#include "sup/net/socket.h"
#include "sup/thread/work_pool.h"
#include "support/session_peer.h"

namespace {

// The tests expect nothing to be registered under this service id, so a request that gets through
// intact still comes back as SVC_SERVICE_NOT_REGISTERED. That status is the sign of success in
// most tests here.
constexpr uint32_t kSupportService = 0x30000000;

class SessionTest : public AgentSuite {
 protected:
  // Capabilities and the allowed peers are process-wide and are changed by single tests, so they
  // are reset after each one. Sessions are released too, because an idle client session is kept
  // for reuse and would upset the next test's session counts.
  void TearDown() override {
    EXPECT_TRUE(ReleaseAllSessions());
    PrvSessionConfig()->capabilities = 0;
    PrvSetAllowedPeers(nullptr, nullptr);
  }

  // Sends data as one request; the agent offers no service yet, so its
  // reply is the request's own buffer with ccode 59.
  static uint32_t RoundTrip(uint64_t conn, const std::vector<uint8_t>& data, uint32_t flags,
                            std::vector<uint8_t>* back, bool remote = true) {
    _tagSYSCMD_HDR* packet = nullptr;
    // The length covers the 48-byte header and the payload, so three data bytes ask for 51.
    uint32_t status = SvcAllocateCommand(conn, kSupportService, 1,
                                         48 + static_cast<uint32_t>(data.size()), &packet);
    if (status != SVC_OK) return status;
    if (!data.empty())
      std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, data.data(), data.size());
    // The packet goes in by address, and afterwards the same variable is read as the reply. The
    // payload is copied whatever the status, since a refusal is the expected result here.
    status = SvcSubmitRequestEx(conn, flags, 0, &packet);
    // commandLength counts the header as well: a reply of 51 yields bytes 48 to 50. The copy has
    // to come before SvcReleaseCommand gives the buffer up.
    back->assign(reinterpret_cast<uint8_t*>(packet) + 48,
                 reinterpret_cast<uint8_t*>(packet) + packet->commandLength);
    // Callers pass remote as false when no reply packet comes from a peer: for the local instance,
    // and for a request that ends with its session.
    if (remote) EXPECT_EQ(packet->type, uint32_t(SYS_PKT_COMMAND_REPLY));
    SvcReleaseCommand(conn);
    return status;
  }

  // Reads the running total of the session behind the connection, so callers take the difference
  // of two calls. A session that can't be pinned gives 0.
  static uint64_t BytesSent(uint64_t conn) {
    uint64_t session = 0;
    SvcGetConnectionSession(conn, &session);
    _tagSYSSES* ses = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK) return 0;
    // The counter is copied while the session is still pinned; ses must not be used after
    // SvcPutPointer.
    uint64_t sent = ses->bytesSent;
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    return sent;
  }
};

TEST_F(SessionTest, RequestReplyAndCleanCloseOverTheListener) {
  TraceCapture trace({SESSION, SESSION_RQU, CONNECTION});
  // Starts at a value other than the expected mode, so a call that succeeds without writing its
  // output fails the next check.
  uint32_t mode = 9;
  ASSERT_EQ(SvcGetSessionMode(&mode), SVC_OK);
  EXPECT_EQ(mode, uint32_t(SES_MODE_PRIMARY));

  const uint64_t first = Open(Target());
  ASSERT_NE(first, 0u);
  const uint64_t second = Open(Target());
  ASSERT_NE(second, 0u);
  uint64_t s1 = 0, s2 = 0;
  ASSERT_EQ(SvcGetConnectionSession(first, &s1), SVC_OK);
  ASSERT_EQ(SvcGetConnectionSession(second, &s2), SVC_OK);
  EXPECT_EQ(s1, s2) << "two connections to one primary peer share a session";
  uint32_t revision = 0;
  ASSERT_EQ(SvcGetApiRevision(first, &revision), SVC_OK);
  EXPECT_EQ(revision, uint32_t(SYS_API_REVISION));

  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(first, {1, 2, 3}, 0, &back), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
  // An empty payload makes a request of just the 48-byte header, the smallest valid length.
  EXPECT_EQ(RoundTrip(second, {}, 0, &back), SVC_SERVICE_NOT_REGISTERED);

  Close(first);
  Close(second);
  EXPECT_EQ(SvcIsConnectionDead(first), SVC_CONNECTION_INVALID);
  // The hang-up is handled apart from this thread, so the test has to wait for the trace instead
  // of checking once.
  EXPECT_TRUE(WaitForTrace(trace, "Completed processing connection hup"));
  EXPECT_TRUE(trace.Contains("Session established"));
  EXPECT_TRUE(trace.Contains("Keeping session around for 360 seconds"));
  // The idle client session stays for reuse; the next connection takes it.
  const uint64_t third = Open(Target());
  uint64_t s3 = 0;
  ASSERT_EQ(SvcGetConnectionSession(third, &s3), SVC_OK);
  EXPECT_EQ(s3, s1);
  // Releases the session beneath a connection that is still open. The next request on it must fail
  // with SVC_CONNECTION_INVALID, and the connection handle still has to be closed by its owner.
  ASSERT_EQ(SvcReleaseSession(0, s3), SVC_OK);
  EXPECT_EQ(RoundTrip(third, {7}, 0, &back), SVC_CONNECTION_INVALID);
  Close(third);
  EXPECT_TRUE(WaitForNoSession());
}

TEST_F(SessionTest, LocalInstanceConnectionsOpenNoSession) {
  const uint64_t conn = Open("localinstance");
  uint32_t flags = 0;
  ASSERT_EQ(SvcGetConnectionFlags(conn, &flags), SVC_OK);
  EXPECT_EQ(flags & SYS_CON_LOCAL_INSTANCE, uint32_t(SYS_CON_LOCAL_INSTANCE));
  uint64_t session = 0;
  // With no session behind the connection, the lookup is refused as a bad argument instead of
  // handing back a zero handle as success.
  EXPECT_EQ(SvcGetConnectionSession(conn, &session), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SessionCount(), 0u);
  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(conn, {5}, 0, &back, false), SVC_SERVICE_NOT_REGISTERED);
  Close(conn);
}

// 1 MiB, half random and half zeros, through each combination of
// compression and checksums; the data must come back unchanged.
TEST_F(SessionTest, LargeRequestsSurviveCompressionAndChecksums) {
  // The fixed seed gives the same bytes on each run, so the sizes compared below don't vary.
  std::mt19937 random(17);
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size() / 2; ++i) data[i] = static_cast<uint8_t>(random());
  // The first two fields are inputs; compressed is the outcome expected from them. The last two
  // rows show the request flags overriding the capabilities in both directions.
  struct Row {
    uint32_t capabilities;
    uint32_t flags;
    bool compressed;
  } rows[] = {{0, 0, false},
              {SES_CAP_COMPRESS, 0, true},
              {SES_CAP_CHECKSUM, 0, false},
              {SES_CAP_COMPRESS | SES_CAP_CHECKSUM, 0, true},
              {0, 2, true},                   // always compress
              {SES_CAP_COMPRESS, 1, false}};  // never compress wins
  // One connection serves all rows, so the capabilities change while its session is already
  // established and must take effect on the next request.
  const uint64_t conn = Open(Target());
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "caps " << row.capabilities << " flags " << row.flags);
    PrvSessionConfig()->capabilities = row.capabilities;
    const uint64_t before = BytesSent(conn);
    std::vector<uint8_t> back;
    EXPECT_EQ(RoundTrip(conn, data, row.flags, &back), SVC_SERVICE_NOT_REGISTERED);
    EXPECT_TRUE(back == data);
    const uint64_t sent = BytesSent(conn) - before;
    // The 524288 random bytes hardly shrink while the zeros nearly vanish, so a compressed request
    // is a little over half of 1048576 and below the 786432 limit. Uncompressed, the headers alone
    // push the count above the data size.
    if (row.compressed)
      EXPECT_LT(sent, data.size() * 3 / 4);
    else
      EXPECT_GT(sent, data.size());
  }
  Close(conn);
}

TEST_F(SessionTest, WrongValidationTextGives211AndNoSession) {
  TraceCapture trace({SESSION});
  RawPeer peer(port());
  ASSERT_TRUE(peer.connected());
  // The handshake returns data even with the wrong text, so the refusal shows only afterwards,
  // when the agent closes the socket.
  ASSERT_FALSE(peer.Handshake(true).empty());
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_TRUE(WaitForTrace(trace, "Failed to receive session connect validation reply"));
  EXPECT_TRUE(WaitForNoSession());

  // A second peer with the right text gets through, which shows that the failed one did not stop
  // the listener from taking sessions.
  RawPeer good(port());
  ASSERT_FALSE(good.Handshake().empty());
  EXPECT_TRUE(WaitForTrace(trace, "Setting server session handle ready"));
}

// After a good handshake and one logical connection, each of these ends
// the session: the agent sends SESSION HUP and closes. A checksum failure
// closes the socket at once to force a repair, which this peer never
// makes (the agent waits for none here).
TEST_F(SessionTest, ProtocolViolationsEndTheSession) {
  // The name is more than a label: the comparisons below pick the damage by it. A row renamed in
  // one place only would send a well-formed packet. hup tells whether a SESSION HUP must arrive
  // before the close.
  struct Row {
    const char* name;
    const char* trace;
    bool hup;
  } rows[] = {
      {"repeated sequence pair", "Out of order packet received", true},
      {"unknown type 2877", "Unknown session packet received", true},
      {"length above the cap", "refused, session terminating", true},
      {"length below 48", "refused, session terminating", true},
      {"header checksum", "Failed to validate packet header checksum", false},
      {"data checksum", "Failed to validate packet data checksum", false},
      {"connection of nobody", "Failed to locate connection handle", true},
      {"repair in an active session", "Repair packet received in active session", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TraceCapture trace({SESSION});
    RawPeer peer(port());
    ASSERT_FALSE(peer.Handshake().empty());
    // OpenConnection takes the counter by address and the test carries on from the value it
    // leaves, so the packet below is in order unless its row spoils it.
    uint32_t seq = 4;
    const uint32_t time = 1000;
    const uint32_t conn = peer.OpenConnection(&seq, time);
    ASSERT_NE(conn, 0u);
    // A 48-byte header and 16 payload bytes of 0xAB. Both checksum fields stay zero unless a row
    // sets them; zero is accepted, as the test after this one shows.
    std::vector<uint8_t> packet(64, 0xAB);
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(packet.data());
    std::memset(h, 0, 48);
    h->type = SYS_PKT_COMMAND_REQUEST;
    h->serviceId = kSupportService;
    h->commandLength = 64;
    h->hRemoteConn = conn;
    h->sequenceCounter = ++seq;
    h->sequenceTime = time;
    const std::string name = row.name;
    // If the counter was n after the connection was opened, the packet got n + 1; this puts it
    // back to n at an unchanged time, which repeats the pair.
    if (name == "repeated sequence pair") h->sequenceCounter = seq - 1;
    if (name == "unknown type 2877") h->type = SYS_PKT_UNUSED;
    // Only 64 bytes are sent whatever the header claims, so the agent has to refuse on the header
    // alone and not wait for the rest.
    if (name == "length above the cap") h->commandLength = PrvGetMaxCommandLength() + 1;
    if (name == "length below 48") h->commandLength = 20;
    // The header checksum is taken over the first 40 of the 48 bytes; adding one to the right
    // value guarantees a mismatch.
    if (name == "header checksum") h->headerChecksum = SvcCrc(h, 40) + 1;
    if (name == "data checksum") h->dataChecksum = SvcCrc(packet.data() + 48, 16) + 1;
    if (name == "connection of nobody") h->hRemoteConn = conn + 1;
    if (name == "repair in an active session") h->type = SYS_PKT_SESSION_REPAIR_REQUEST;
    ASSERT_TRUE(peer.Send(packet.data(), packet.size()));
    if (row.hup) {
      _tagSYSCMD_HDR hup = {};
      // The HUP must be the next packet the peer reads, so a reply to the bad request would fail
      // the type check.
      ASSERT_TRUE(peer.Recv(&hup, sizeof(hup)));
      EXPECT_EQ(hup.type, uint32_t(SYS_PKT_SESSION_HUP));
    }
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(WaitForTrace(trace, row.trace));
    // The session must be gone before the next row connects, or it would be counted there.
    EXPECT_TRUE(WaitForNoSession());
    EXPECT_FALSE(trace.Contains("Starting executing command")) << "nothing was executed";
  }
}

// Counterpart of the repeated pair above: at an equal time, a counter one higher is enough to be
// in order.
TEST_F(SessionTest, ANewerSequenceCounterAtTheSameTimeIsAccepted) {
  TraceCapture trace({SESSION, SESSION_RQU});
  RawPeer peer(port());
  ASSERT_FALSE(peer.Handshake().empty());
  uint32_t seq = 4;
  const uint32_t conn = peer.OpenConnection(&seq, 1000);
  ASSERT_NE(conn, 0u);
  _tagSYSCMD_HDR h = {};
  h.type = SYS_PKT_COMMAND_REQUEST;
  h.serviceId = kSupportService;
  h.commandLength = 48;
  h.hRemoteConn = conn;
  h.sequenceCounter = ++seq;
  h.sequenceTime = 1000;
  ASSERT_TRUE(peer.Send(&h, sizeof(h)));
  _tagSYSCMD_HDR reply = {};
  ASSERT_TRUE(peer.Recv(&reply, sizeof(reply)));
  EXPECT_EQ(reply.type, uint32_t(SYS_PKT_COMMAND_REPLY));
  EXPECT_EQ(reply.ccode, uint32_t(SVC_SERVICE_NOT_REGISTERED));
  // hRemoteConn names the receiver's handle, so the reply carries the raw peer's own number and
  // not conn, which is the agent's.
  EXPECT_EQ(reply.hRemoteConn, 0x777u);
  EXPECT_FALSE(trace.Contains("Out of order"));
}

TEST_F(SessionTest, AllowedPeersMatchAddressesRangesAndAny) {
  PrvSetAllowedPeers("10.1.2.3:5121", "192.168.7.0/24, 172.16.0.9, bad/99, *nope");
  struct Row {
    const char* address;
    uint32_t allowed;
  } rows[] = {{"127.0.0.1", 1},     {"127.5.6.7", 1},   {"10.1.2.3", 1},   {"10.1.2.4", 0},
              {"192.168.7.200", 1}, {"192.168.8.1", 0}, {"172.16.0.9", 1}, {"172.16.0.10", 0}};
  for (const Row& row : rows) {
    _tagSYSADR address;
    ASSERT_EQ(SvcGetAddressFromString(row.address, &address), SVC_OK);
    EXPECT_EQ(PrvIsPeerAllowed(&address), row.allowed) << row.address;
  }
  PrvSetAllowedPeers(nullptr, "*");
  _tagSYSADR any;
  ASSERT_EQ(SvcGetAddressFromString("203.0.113.5", &any), SVC_OK);
  EXPECT_EQ(PrvIsPeerAllowed(&any), 1u);
}

// A peer that reaches the agent on a non-loopback address of this host
// is not loopback, so only allowedPeers lets it in.
TEST_F(SessionTest, APeerNotAllowedIsRefusedAndTraced) {
  uint32_t count = 0;
  _tagSYSADR* addresses = nullptr;
  char host[256];
  ASSERT_EQ(SvcGetLocalIpsAndHostName(&count, &addresses, sizeof(host), host), SVC_OK);
  if (count == 0) GTEST_SKIP() << "no non-loopback address on this host";
  char text[32];
  SvcGetStringFromAddressEx(&addresses[0], 0, sizeof(text), text);
  // The address list belongs to the caller and is freed here; the text made from its first entry
  // is all that is needed later.
  SvcReleaseMemory(addresses);
  TraceCapture trace({SESSION});
  PrvSetAllowedPeers(nullptr, nullptr);
  {
    RawPeer peer(port(), text);
    // The TCP connection itself succeeds. The refusal comes once the connect packet has been sent,
    // as a SESSION HUP followed by the close.
    ASSERT_TRUE(peer.connected());
    _tagSYSSESCONNECT connect = {};
    connect.type = SYS_PKT_SESSION_CONNECT_CLIENT;
    connect.commandLength = sizeof(connect);
    ASSERT_TRUE(peer.Send(&connect, sizeof(connect)));
    _tagSYSCMD_HDR hup = {};
    ASSERT_TRUE(peer.Recv(&hup, sizeof(hup)));
    EXPECT_EQ(hup.type, uint32_t(SYS_PKT_SESSION_HUP));
    EXPECT_TRUE(peer.WaitClosed());
  }
  EXPECT_TRUE(WaitForTrace(trace, std::string("Session request from ") + text));
  EXPECT_EQ(SessionCount(), 0u);

  // Same address, now with the wildcard: the library's client gets in, so the refusal above was
  // due to the list and not to the address being unreachable.
  PrvSetAllowedPeers(nullptr, "*");
  const std::string target = std::string(text) + ":" + std::to_string(port());
  const uint64_t conn = Open(target);
  ASSERT_NE(conn, 0u);
  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(conn, {9}, 0, &back), SVC_SERVICE_NOT_REGISTERED);
  Close(conn);
}

TEST_F(SessionTest, SubmitOnAnIncomingConnectionGives36) {
  _tagSYSCON* con = nullptr;
  uint64_t conn = 0;
  {
    RawPeer peer(port());
    ASSERT_FALSE(peer.Handshake().empty());
    uint32_t seq = 1;
    ASSERT_NE(peer.OpenConnection(&seq, 5), 0u);
    // The agent's side of that connection is the only incoming one.
    for (uint64_t h = 0; SvcGetNextResource(HANDLE_TYPE_CONNECTION, &h) == SVC_OK && h;) {
      if (SvcGetPointer(HANDLE_TYPE_CONNECTION, h, &con) != SVC_OK) continue;
      if (con->flags & SYS_CON_INCOMING) conn = h;
      SvcPutPointer(HANDLE_TYPE_CONNECTION, h, &con);
    }
    ASSERT_NE(conn, 0u);
    _tagSYSCMD_HDR* packet = nullptr;
    // Allocation works on an incoming connection; the direction is checked only at submission. The
    // packet is not consumed by the refusal, so it is released afterwards.
    ASSERT_EQ(SvcAllocateCommand(conn, kSupportService, 1, 48, &packet), SVC_OK);
    EXPECT_EQ(SvcSubmitRequest(conn, &packet), SVC_BAD_ARGUMENT);
    SvcReleaseCommand(conn);
  }
  // The raw peer went out of scope with the block above, and its going away is what lets the agent
  // drop the session.
  EXPECT_TRUE(WaitForNoSession());
}

// A peer that accepts a session by hand and never answers the request:
// releasing the session meanwhile returns 212 to the waiter and frees the
// session (the waiter's pin goes back although its connection lost the
// session while it waited).
TEST_F(SessionTest, ReleasingASessionEndsAWaitingRequestWith212) {
  sockaddr_in a;
  const int listener = LoopbackListener(&a);
  ASSERT_GE(listener, 0);
  // Set by the server thread and polled by the releaser, hence atomic.
  std::atomic<bool> requestSeen{false};
  std::thread server([&] {
    RawPeer peer = RawPeer::Adopt(accept(listener, nullptr, nullptr));
    _tagSYSSESCONNECT connect = {};
    if (!peer.Recv(&connect, sizeof(connect))) return;
    // commandLength includes the fixed part already read. Whatever follows must be drained, or it
    // would be taken for the validation text.
    std::vector<uint8_t> rest(connect.commandLength - sizeof(connect));
    if (!rest.empty() && !peer.Recv(rest.data(), rest.size())) return;
    // The client's own packet is turned into the answer, so fields not set here go back as they
    // came.
    connect.type = SYS_PKT_SESSION_CONNECT_SERVER;
    connect.commandLength = sizeof(connect);
    connect.mode = SES_MODE_PRIMARY;
    connect.sessionId.word[3] = 0x5e55;
    uint8_t validation[SES_VALIDATE_LENGTH];
    // A connect request is 91 bytes here: the 48-byte header and 43 bytes of payload.
    uint8_t request[91];
    if (!peer.Send(&connect, sizeof(connect)) || !peer.Recv(validation, sizeof(validation)) ||
        !peer.Recv(request, sizeof(request)))
      return;
    uint8_t reply[91] = {};
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(reply);
    h->type = SYS_PKT_CONNECT_REPLY;
    h->commandLength = 91;
    // The first four payload bytes carry the sender's connection handle. Echoing the client's
    // handle in hRemoteConn addresses the reply to its connection, and the reply's own payload
    // offers 0x999 for the opposite direction.
    std::memcpy(&h->hRemoteConn, request + 48, 4);
    h->sequenceCounter = h->sequenceTime = 1;
    const uint32_t mine = 0x999;
    std::memcpy(reply + 48, &mine, 4);
    _tagSYSCMD_HDR ack, command;
    if (!peer.Send(reply, sizeof(reply)) || !peer.Recv(&ack, sizeof(ack)) ||
        !peer.Recv(&command, sizeof(command)))
      return;
    // Checking for 0x999 proves that the client took the handle from the reply and that this is
    // the request on that connection.
    requestSeen = command.type == SYS_PKT_COMMAND_REQUEST && command.hRemoteConn == mine;
    // The client's SESSION HUP when its session goes; then we hang up.
    _tagSYSCMD_HDR hup;
    // Holding the socket open matters: closing it now could end the request through a lost peer
    // instead of through the release under test.
    peer.Recv(&hup, sizeof(hup), 20000);
  });
  const uint64_t conn = Open("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  ASSERT_NE(conn, 0u);
  uint64_t session = 0;
  ASSERT_EQ(SvcGetConnectionSession(conn, &session), SVC_OK);
  // A second thread is needed because this one blocks in RoundTrip. Waiting for requestSeen
  // ensures that the request is out and unanswered when the session is released.
  std::thread releaser([&] {
    while (!requestSeen) std::this_thread::yield();
    SvcReleaseSession(0, session);
  });
  std::vector<uint8_t> back;
  EXPECT_EQ(RoundTrip(conn, {1}, 0, &back, false), SVC_SESSION_INVALID);
  releaser.join();
  Close(conn);
  // The listener is closed only after the server thread has ended, since that thread accepts on
  // it.
  server.join();
  close(listener);
  EXPECT_TRUE(requestSeen);
  EXPECT_TRUE(WaitForNoSession());
}

}  // namespace
