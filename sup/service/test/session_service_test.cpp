// The session-layer support commands on an agent listening on a free
// loopback port: instance configuration, the session list, new addresses,
// proxy registration and pairing, their client calls, the new-address
// notification and the driver broadcast. Raw peers stand in for processes
// whose packets the library itself would never send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/y_session_info.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/net/session_calls.h"
#include "sup/service/instance.h"
#include "sup/service/instance_broadcast.h"
#include "sup/service/service_control.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/test/support/session_command.h"
#include "sup/test/support/session_peer.h"
#include "sup/test/support/test_modules.h"
#include "sup/thread/events.h"

namespace {

// An agent runs in the test process and the support commands reach it over three kinds of
// connection: a local one, library connections through loopback, and raw peers that build their
// packets by hand. Requests go through the fixture's Send or RawConnection's Request, and their
// effects are read from the reply, the session table, the trace or what the virtual drivers
// recorded in globals. A library connection to the agent makes this process both ends, so it adds
// a client and a server session. The fixture remembers the connections and instances a test opens
// and releases connections, instances and sessions in that order.
constexpr uint32_t kServiceFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                                   SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER;
// An id other than the support service's, so that the proxy forwards it and does not answer it on
// this node.
constexpr uint32_t kTestService = 0x7E000001;

// What the test driver saw of its last IOCMD_CONFIG.
struct ConfigCall {
  uint32_t calls = 0;
  std::vector<uint32_t> types;
  // Holds only the plain number arguments, in argument order; the two pointer arguments are copied
  // into the strings below.
  std::vector<uint32_t> words;
  std::string text;
  std::string data;
};
ConfigCall g_config;

// Virtual instances stop when told, so that their release does not wait.
uint32_t Stopped(_tagSYSINS* record) { return SvcUpdateLoadState(record, SVC_LOAD_STOPPED); }

uint32_t ConfigEntry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  // Answers the stop by setting the state itself, without which the release in TearDown would
  // wait.
  if (opcode == IOCMD_STOP) return Stopped(record);
  if (opcode != IOCMD_CONFIG) return SVC_NOT_INITIALISED;
  g_config.calls++;
  g_config.types.clear();
  g_config.words.clear();
  for (int i = 0; i < 7; ++i) {
    g_config.types.push_back(arguments[i].type);
    if (arguments[i].type == VARIANT_ULONG) g_config.words.push_back(arguments[i].value.u32);
  }
  g_config.text = static_cast<const char*>(arguments[4].value.ptr);
  // The data has no terminator, so the count is fixed at the 3 bytes the test sends.
  g_config.data.assign(static_cast<const char*>(arguments[3].value.ptr), 3);
  // An arbitrary status that the sender must get back unchanged.
  return 0x4D2;
}

// Results the broadcast's instances answer, in allocation order.
std::vector<uint32_t> g_broadcastResults;
// The names of the instances called, in order. Its size also selects the next result: the first
// call makes it 1 and so takes result 0.
std::vector<std::string> g_broadcastCalls;

uint32_t BroadcastEntry(_tagSYSINS* record, uint32_t opcode, _tagVariant*) {
  if (opcode == IOCMD_STOP) return Stopped(record);
  if (opcode != IOCMD_PRE_REGISTER) return SVC_NOT_INITIALISED;
  g_broadcastCalls.push_back(record->name);
  const size_t i = g_broadcastCalls.size() - 1;
  // Calls beyond the listed results succeed.
  return i < g_broadcastResults.size() ? g_broadcastResults[i] : SVC_OK;
}

// Copies the word out because the offset need not be aligned. A packet that is too short gives 0,
// which is also the success code, so callers check the size first.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  if (bytes.size() >= offset + 4) memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A raw peer's logical connection and one request at a time on it.
class RawConnection {
 public:
  // Any failed step leaves the connection number at 0, which open() reports; a test must check
  // that before it sends a request.
  explicit RawConnection(uint32_t port, const char* address = "127.0.0.1") : peer_(port, address) {
    if (!peer_.connected() || peer_.Handshake().empty()) return;
    conn_ = peer_.OpenConnection(&seq_, 1000);
  }
  bool open() const { return conn_ != 0; }
  RawPeer& peer() { return peer_; }

  // As an agent: accepts the node's CONNECT REQUEST, then answers one
  // COMMAND REQUEST with ccode 0x77 and one data byte 'A'. The request's
  // service id; 0 on failure.
  uint32_t AnswerConnectionAndRequest() {
    // A connect packet is the 48-byte header and 43 bytes of data. The data begins with the
    // sender's own connection number, which the other side then puts into hRemoteConn.
    uint8_t connect[91];
    if (!peer_.Recv(connect, sizeof(connect)) ||
        reinterpret_cast<_tagSYSCMD_HDR*>(connect)->type != SYS_PKT_CONNECT_REQUEST)
      return 0;
    uint32_t theirs = 0;
    memcpy(&theirs, connect + 48, 4);
    uint8_t reply[91] = {};
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(reply);
    h->type = SYS_PKT_CONNECT_REPLY;
    h->commandLength = sizeof(reply);
    h->hRemoteConn = theirs;
    // Each packet this peer sends on the connection, replies and ACKs included, takes the next
    // sequence number, so the counter is shared with Request.
    h->sequenceCounter = ++seq_;
    h->sequenceTime = 1000;
    const uint32_t mine = 0x999;
    memcpy(reply + 48, &mine, 4);
    _tagSYSCMD_HDR header;
    // The order is fixed: our connect reply, the node's ACK of it, then the command request.
    // Anything else gives 0. The lower length bound keeps the subtraction below from wrapping, and
    // the upper one limits the allocation.
    if (!peer_.Send(reply, sizeof(reply)) || !peer_.Recv(&header, sizeof(header)) ||
        header.type != SYS_PKT_ACK || !peer_.Recv(&header, sizeof(header)) ||
        header.type != SYS_PKT_COMMAND_REQUEST || header.commandLength < 48 ||
        header.commandLength > 4096)
      return 0;
    std::vector<uint8_t> rest(header.commandLength - 48);
    if (!peer_.Recv(rest.data(), rest.size())) return 0;
    uint8_t answer[49] = {};
    h = reinterpret_cast<_tagSYSCMD_HDR*>(answer);
    h->type = SYS_PKT_COMMAND_REPLY;
    h->commandLength = sizeof(answer);
    h->hRemoteConn = theirs;
    h->ccode = 0x77;
    h->sequenceCounter = ++seq_;
    h->sequenceTime = 1000;
    answer[48] = 'A';
    _tagSYSCMD_HDR ack;
    // The node's ACK is read so that the exchange is complete before the thread ends.
    if (!peer_.Send(answer, sizeof(answer)) || !peer_.Recv(&ack, sizeof(ack))) return 0;
    return header.serviceId;
  }

  // Sends the request (header filled here, data as given) and returns the
  // reply packet, ACKed; empty on failure.
  std::vector<uint8_t> Request(uint32_t commandId, const std::vector<uint8_t>& data) {
    // The header is 48 bytes and the data follows directly, so a request with no data is the bare
    // header.
    std::vector<uint8_t> packet(48 + data.size());
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(packet.data());
    h->type = SYS_PKT_COMMAND_REQUEST;
    h->serviceId = SVC_SERVICE_ID_SUP;
    h->commandId = commandId;
    h->commandLength = static_cast<uint32_t>(packet.size());
    h->hRemoteConn = conn_;
    h->sequenceCounter = ++seq_;
    h->sequenceTime = 1000;
    std::copy(data.begin(), data.end(), packet.begin() + 48);
    if (!peer_.Send(packet.data(), packet.size())) return {};
    _tagSYSCMD_HDR header;
    // The header is read alone first because it gives the length of the rest. Lengths below the
    // header or above 1 MiB are refused before anything is allocated.
    if (!peer_.Recv(&header, sizeof(header)) || header.type != SYS_PKT_COMMAND_REPLY ||
        header.commandLength < 48 || header.commandLength > (1u << 20))
      return {};
    std::vector<uint8_t> reply(header.commandLength);
    // The header goes back in front of the data, so offsets into the result count from the
    // packet's start: ccode is at 36 and the first data word at 48.
    memcpy(reply.data(), &header, sizeof(header));
    if (!peer_.Recv(reply.data() + 48, reply.size() - 48)) return {};
    _tagSYSCMD_HDR ack = {};
    ack.type = SYS_PKT_ACK;
    ack.commandLength = 48;
    ack.hRemoteConn = conn_;
    ack.sequenceCounter = ++seq_;
    ack.sequenceTime = 1000;
    // A reply that could not be ACKed counts as a failure and comes back empty.
    return peer_.Send(&ack, sizeof(ack)) ? reply : std::vector<uint8_t>();
  }

 private:
  RawPeer peer_;
  uint32_t seq_ = 0;
  uint32_t conn_ = 0;
};

// The agent's session whose peer presented the session id.
struct SessionFacts {
  bool found = false;
  std::string hostName;
  uint32_t addressCount = 0;
  uint32_t capabilities = 0;
};
SessionFacts FactsOf(const _tagGuid& peerSessionId);

// The address this node's server session sees the peer that presented the
// session id at.
std::string ServerEndAddress(const _tagGuid& peerSessionId) {
  struct Search {
    _tagGuid id;
    char text[64];
  } search = {peerSessionId, {}};
  // The callback takes only a context pointer, so it can capture nothing: the id to look for and
  // the result travel together in the Search struct. It gives 1 for the session it wants and 0 for
  // the others.
  PrvForEachSession(
      [](_tagSYSSES* ses, void* context) -> uint32_t {
        Search* s = static_cast<Search*>(context);
        if (memcmp(&ses->peerSessionId, &s->id, sizeof(s->id)) != 0) return 0;
        SvcGetStringFromAddressEx(&ses->address, 0, sizeof(s->text), s->text);
        return 1;
      },
      &search);
  return search.text;
}

SessionFacts FactsOf(const _tagGuid& peerSessionId) {
  struct Search {
    _tagGuid id;
    SessionFacts facts;
  } search = {peerSessionId, {}};
  PrvForEachSession(
      [](_tagSYSSES* ses, void* context) -> uint32_t {
        Search* s = static_cast<Search*>(context);
        if (memcmp(&ses->peerSessionId, &s->id, sizeof(s->id)) != 0) return 0;
        // The facts are copied under the session's mutex, because a new-addresses request handled
        // on another thread can change the name, the list and the capabilities.
        SvcLockResource(ses->mutex);
        s->facts = {true, ses->peerHostName, ses->peerAddressCount, ses->peerCapabilities};
        SvcUnlockResource(ses->mutex);
        return 1;
      },
      &search);
  return search.facts;
}

class SessionServiceTest : public AgentSuite {
 protected:
  static void SetUpTestSuite() { StartAgent(kServiceFlags, KT_TEST_MODULES "/ktwinunk.so"); }
  // The agent listens on a port chosen at run time, so targets are put together here. The address
  // can be varied to reach the same port by another loopback address.
  static std::string Target(const char* address = "127.0.0.1") {
    return std::string(address) + ":" + std::to_string(port());
  }

  void SetUp() override {
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&local_), SVC_OK);
    // The proxy switch is one setting for the whole process, so it is cleared both before and
    // after each test.
    PrvSessionConfig()->enableProxy = 0;
  }
  void TearDown() override {
    EXPECT_EQ(SvcReleaseConnection(local_), SVC_OK);
    // The release runs as detached work, which is waited for so that no connection is still
    // closing when the instances and sessions go.
    for (uint64_t conn : opened_) {
      uint64_t work = 0;
      if (SvcReleaseConnectionDetached(conn, &work) == SVC_OK) SvcWaitForWorkToComplete(&work);
    }
    for (uint64_t instance : instances_) SvcReleaseInstance(instance);
    PrvSessionConfig()->enableProxy = 0;
    // Fails the test if a session could not be released, since it would show up in the next test's
    // session list.
    EXPECT_TRUE(ReleaseAllSessions());
  }

  // A failure is recorded and gives 0; tests check for that before they go on. The connection is
  // remembered, so tests do not release it themselves.
  uint64_t Connect(const std::string& target, const char* purpose = "Session service test") {
    uint64_t conn = 0;
    EXPECT_EQ(SvcAllocateConnectionByString(target.c_str(), purpose, 0, &conn), SVC_OK);
    if (conn) opened_.push_back(conn);
    return conn;
  }

  uint64_t RunningInstance(const char* name, SYSMOD_DRIVER_ENTRY entry) {
    uint64_t handle = 0;
    EXPECT_EQ(SvcAllocateVirtualInstance(0, name, 0x99, 0, entry, &handle), SVC_OK);
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) == SVC_OK) {
      // The entry points here do not handle a start, so the instance is marked as running by hand.
      SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
      SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    }
    // The handle is kept for TearDown, which releases the instances in the order they were made.
    instances_.push_back(handle);
    return handle;
  }

  // The reply goes to reply_ and replaces that of the send before it.
  uint32_t Send(
      uint64_t conn, uint32_t commandId, uint32_t length,
      const std::function<void(uint8_t*)>& fill = [](uint8_t*) {}) {
    return SendSessionCommand(conn, SVC_SERVICE_ID_SUP, commandId, length, fill, &reply_);
  }

  uint64_t local_ = 0;
  std::vector<uint64_t> opened_;
  std::vector<uint64_t> instances_;
  std::vector<uint8_t> reply_;
};

TEST_F(SessionServiceTest, ConfigurationReachesTheDriverInItsOrderAndOnlyInProcess) {
  // The record is global, so calls counted by an earlier run must be cleared first.
  g_config = {};
  const uint64_t instance = RunningInstance("configured", ConfigEntry);
  auto fill = [&](uint8_t* p) {
    auto* request = reinterpret_cast<_tagSVC_SYS_CONFIGURE_INSTANCE*>(p);
    request->operation = 2;
    request->instance = instance;
    // Each word has its own value, so the order the driver sees can be checked against the fields.
    request->thirdWord = 3;
    request->firstWord = 1;
    request->secondWord = 2;
    request->fourthWord = 4;
    memset(request->text, 'n', sizeof(request->text));  // no end: cut for the driver
    memcpy(request->data, "abc", 3);
  };
  EXPECT_EQ(Send(local_, SVC_SUP_COMMAND_CONFIGURE_INSTANCE, SVC_SUP_CONFIGURE_HEAD + 3, fill),
            0x4D2u);
  EXPECT_EQ(g_config.calls, 1u);
  // Seven arguments: three numbers, the data pointer, the text pointer and two more numbers. The
  // words come as operation 2, first 1, second 2, third 3 and fourth 4, whatever their order in
  // the request.
  EXPECT_EQ(g_config.types, (std::vector<uint32_t>{5, 5, 5, 107, 110, 5, 5}));
  EXPECT_EQ(g_config.words, (std::vector<uint32_t>{2, 1, 2, 3, 4}));
  // The text field was filled to its end, and the driver gets 255 characters with a terminator.
  EXPECT_EQ(g_config.text, std::string(255, 'n'));
  EXPECT_EQ(g_config.data, "abc");

  // One byte short of the fixed head is refused, while the head with 3 data bytes was accepted
  // above.
  EXPECT_EQ(Send(local_, SVC_SUP_COMMAND_CONFIGURE_INSTANCE, SVC_SUP_CONFIGURE_HEAD - 1, fill),
            uint32_t{SVC_BAD_ARGUMENT});
  // From a peer: refused before the driver, however well formed.
  const uint64_t peer = Connect(Target());
  ASSERT_NE(peer, 0u);
  EXPECT_EQ(Send(peer, SVC_SUP_COMMAND_CONFIGURE_INSTANCE, SVC_SUP_CONFIGURE_HEAD + 3, fill),
            uint32_t{SVC_SUP_NOT_FROM_PEER});
  // Still the one call from the start: neither the short request nor the peer's reached the
  // driver.
  EXPECT_EQ(g_config.calls, 1u);
}

TEST_F(SessionServiceTest, TheSessionListShowsIdsOnlyOnTheRequestersOwnSession) {
  // Each peer dials a different loopback address, so the three sessions are separate ones.
  RawConnection first(port(), "127.0.0.1"), second(port(), "127.0.0.2"), third(port(), "127.0.0.3");
  ASSERT_TRUE(first.open() && second.open() && third.open());
  const std::vector<uint8_t> reply = second.Request(SVC_SUP_COMMAND_SESSION_INFO, {});
  // The 48-byte header, a 4-byte count and three records of 408 bytes make 1276 bytes.
  ASSERT_EQ(reply.size(), 52u + 3 * 408);
  EXPECT_EQ(Word(reply, 36), 0u) << "ccode";
  ASSERT_EQ(Word(reply, 48), 3u);
  const _tagGuid zero = {};
  uint32_t own = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    _tagSVC_SYS_SESSION_INFO record;
    // Copied out because the records start at byte 52 of a byte buffer, where the struct's
    // alignment is not assured.
    memcpy(&record, reply.data() + 52 + i * 408, sizeof(record));
    EXPECT_STREQ(record.peerHostName, "rawpeer");
    EXPECT_EQ(record.type, uint32_t{SES_TYPE_SERVER});
    EXPECT_EQ(record.incomingCount, 1u);
    // Only the second peer asked, so only its session may show ids. In the other two records both
    // ids must be zero, while the host name and type stay visible.
    if (memcmp(&record.peerSessionId, &second.peer().sessionId(), sizeof(zero)) == 0) {
      ++own;
      EXPECT_NE(memcmp(&record.sessionId, &zero, sizeof(zero)), 0);
    } else {
      EXPECT_EQ(memcmp(&record.sessionId, &zero, sizeof(zero)), 0) << "record " << i;
      EXPECT_EQ(memcmp(&record.peerSessionId, &zero, sizeof(zero)), 0) << "record " << i;
    }
  }
  // Also catches a reply that hides every id, which the checks inside the loop alone would let
  // through.
  EXPECT_EQ(own, 1u);
}

TEST_F(SessionServiceTest, TheClientCallCopiesTheRecordsOfItsOwnSessionWithBothIds) {
  const uint64_t conn = Connect(Target());
  ASSERT_NE(conn, 0u);
  uint32_t count = 0;
  // The call allocates the array and the caller owns it; it is released below once the records are
  // checked.
  _tagSVC_SYS_SESSION_INFO* records = nullptr;
  ASSERT_EQ(SvcGetRemoteSessionInfo(conn, &count, &records), SVC_OK);
  // This process is both ends: its client session and the agent's server
  // session, which is the requester's.
  ASSERT_EQ(count, 2u);
  _tagGuid mine, theirs;
  // The two ends see the ids the other way round: the agent's sessionId is this connection's
  // remote id, and its peerSessionId is this connection's own.
  ASSERT_EQ(SvcGetConnectionSessionId(conn, &mine), SVC_OK);
  ASSERT_EQ(SvcGetConnectionRemoteSessionId(conn, &theirs), SVC_OK);
  uint32_t matched = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].type != SES_TYPE_SERVER) continue;
    EXPECT_EQ(memcmp(&records[i].sessionId, &theirs, sizeof(theirs)), 0);
    EXPECT_EQ(memcmp(&records[i].peerSessionId, &mine, sizeof(mine)), 0);
    EXPECT_EQ(records[i].repairCount, 0u);
    ++matched;
  }
  EXPECT_EQ(matched, 1u);
  SvcReleaseMemory(records);
  // Command 34 is not served here: the call passes the 3 on, with nothing.
  _tagSYSADR* addresses = reinterpret_cast<_tagSYSADR*>(1);
  EXPECT_EQ(SvcGetRemoteSessionAddresses(conn, 0, nullptr, &count, &addresses),
            uint32_t{SVC_NOT_INITIALISED});
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(addresses, nullptr);
}

TEST_F(SessionServiceTest, SessionInfoNamesEverySessionOfThePeer) {
  RawConnection first(port(), "127.0.0.1"), second(port(), "127.0.0.2"), third(port(), "127.0.0.3");
  ASSERT_TRUE(first.open() && second.open() && third.open());
  const uint64_t conn = Connect(Target());
  ASSERT_NE(conn, 0u);
  // The three raw peers' sessions, this process's client session and the
  // agent's server session of it.
  const TQ::YSessionInfo sessions{TQ::YConnection(conn)};
  // Three raw peers, the client session and the server session make five.
  ASSERT_EQ(sessions.GetSessionCount(), 5u);
  std::vector<std::string> raw;
  bool ownNode = false;
  const std::string node = TQ::YGuid(SvcGetGlobalDataEx()->nodeId).GetString().c_str();
  for (uint32_t i = 0; i < sessions.GetSessionCount(); ++i) {
    if (std::string(sessions.GetSessionHostName(i).c_str()) == "rawpeer")
      raw.push_back(sessions.GetSessionIps(i).c_str());
    ownNode |= node == sessions.GetSessionGuid(i).c_str();
  }
  // The raw peers all connect from 127.0.0.1, each from its own port.
  std::sort(raw.begin(), raw.end());
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(std::unique(raw.begin(), raw.end()), raw.end());
  for (const std::string& address : raw) EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  EXPECT_TRUE(ownNode) << "the client session's peer is this process's node";
  // Valid indexes run from 0 to 4, so 5 is the first one refused.
  EXPECT_THROW(sessions.GetSessionHostName(5), TQ::YError);
}

TEST_F(SessionServiceTest, NewAddressesAreKeptWholeAndBadRequestsChangeNothing) {
  TraceCapture trace({SESSION});
  RawConnection raw(port());
  ASSERT_TRUE(raw.open());
  _tagSYSADR address = {};
  ASSERT_EQ(SvcGetAddressFromString("10.1.2.3:5120", &address), SVC_OK);

  // The capability word would end at 48 + 256 + 4 = 308 bytes, and this packet has only 300.
  std::vector<uint8_t> data(252, 'x');  // 300 bytes: short of the capability word
  std::vector<uint8_t> reply = raw.Request(SVC_SUP_COMMAND_NEW_ADDRESSES, data);
  ASSERT_GE(reply.size(), 48u);
  EXPECT_EQ(Word(reply, 36), uint32_t{SVC_BAD_ARGUMENT});
  EXPECT_EQ(FactsOf(raw.peer().sessionId()).hostName, "rawpeer");

  // A 256-byte name without an end, one address and half of another.
  data.assign(260 + 40 + 20, 0);
  memset(data.data(), 'h', 256);
  const uint32_t capabilities = SES_CAP_CHECKSUM;
  memcpy(data.data() + 256, &capabilities, 4);
  memcpy(data.data() + 260, &address, sizeof(address));
  reply = raw.Request(SVC_SUP_COMMAND_NEW_ADDRESSES, data);
  ASSERT_EQ(reply.size(), 48u);
  EXPECT_EQ(Word(reply, 36), 0u);
  const SessionFacts facts = FactsOf(raw.peer().sessionId());
  // The name is cut to 255 characters to leave room for its end.
  EXPECT_EQ(facts.hostName, std::string(255, 'h'));
  EXPECT_EQ(facts.addressCount, 1u);
  EXPECT_EQ(facts.capabilities, uint32_t{SES_CAP_CHECKSUM});
  EXPECT_TRUE(trace.Contains("New ips detected on remote host:"));
  EXPECT_TRUE(trace.Contains("10.1.2.3"));
  // Looked up by the peer's new name, the session gives its address.
  _tagSYSADR found = {};
  // The peer sent lower-case letters and the lookup uses capitals, so the match does not depend on
  // case.
  EXPECT_EQ(SvcGetSessionAddressFromString(std::string(255, 'H').c_str(), &found), SVC_OK);
  EXPECT_EQ(found.kind, uint32_t{SYSADR_IPV4});
  // A plain dotted address is accepted as well, and its last byte shows that it was read as
  // written.
  EXPECT_EQ(SvcGetSessionAddressFromString("127.0.0.9", &found), SVC_OK);
  EXPECT_EQ(found.address[3], 9);
}

TEST_F(SessionServiceTest, AnAddressChangeTellsThePeerAndRefreshesTheRegistration) {
  const uint64_t conn = Connect(Target());
  ASSERT_NE(conn, 0u);
  TraceCapture trace({SESSION, REGISTRAR});
  // Raises by hand the event that stands for an address change, so the machine's real addresses
  // need not change.
  SvcRaiseEvent(0x40007, nullptr);
  // The receive threads look at the flag when they next wait.
  EXPECT_EQ(SvcPing(conn), SVC_OK);
  // The notice is sent and received on other threads, so the trace is waited for. Both ends are in
  // this process, which is why the sender's line and the receiver's line appear in one trace.
  EXPECT_TRUE(WaitForTrace(trace, "Notifying session of new ips for connection"));
  EXPECT_TRUE(WaitForTrace(trace, "New ips detected on remote host:"));
  EXPECT_TRUE(WaitForTrace(trace, "Remote IP list:"));
  EXPECT_TRUE(WaitForTrace(trace, "Reg: Request to update registration information"));
}

TEST_F(SessionServiceTest, WithTheProxyOffRegistrationAndPairingGive3) {
  const uint64_t conn = Connect(Target());
  ASSERT_NE(conn, 0u);
  EXPECT_EQ(Send(conn, SVC_SUP_COMMAND_PROXY_REGISTER, 48), uint32_t{SVC_NOT_INITIALISED});
  EXPECT_EQ(Send(conn, SVC_SUP_COMMAND_PROXY_PAIR, 88), uint32_t{SVC_NOT_INITIALISED});
  uint64_t proxied = 0;
  // The target names the proxy first and the agent behind it in brackets. The connection must fail
  // as a whole and leave the handle at 0, although the proxy itself can be reached.
  EXPECT_EQ(SvcAllocateConnectionByString((Target("127.0.0.3") + "->[127.0.0.1]").c_str(),
                                          "Proxied", 0, &proxied),
            uint32_t{SVC_NOT_INITIALISED});
  EXPECT_EQ(proxied, 0u);
}

TEST_F(SessionServiceTest, APairedConnectionReachesTheRegisteredAgent) {
  // Must be on before the agent registers, since registration is refused while the proxy is off.
  PrvSessionConfig()->enableProxy = 1;
  TraceCapture trace({PROXY});
  // A scripted agent: registers, then answers the node's connection and
  // the one request forwarded on it.
  RawConnection agent(port());
  ASSERT_TRUE(agent.open());
  ASSERT_GE(agent.Request(SVC_SUP_COMMAND_PROXY_REGISTER, {}).size(), 48u);
  // Agents are known by the address the node sees them at, port included, so it is read from the
  // node's own session and not from the peer.
  const std::string agentAddress = ServerEndAddress(agent.peer().sessionId());
  ASSERT_FALSE(agentAddress.empty());
  EXPECT_TRUE(trace.Contains("Pxy: Registering agent " + agentAddress));
  uint32_t forwardedService = 0;
  // Runs on its own thread because the agent has to answer the node's connect and the forwarded
  // request while this thread is inside the calls that cause them.
  std::thread served([&] { forwardedService = agent.AnswerConnectionAndRequest(); });

  uint64_t unknown = 0;
  EXPECT_EQ(
      SvcAllocateConnectionByString((Target() + "->[10.9.9.9]").c_str(), "Proxied", 0, &unknown),
      uint32_t{SVC_PROXY_NOT_REGISTERED});
  const uint64_t proxied = Connect(Target() + "->[" + agentAddress + "]", "Proxied");
  ASSERT_NE(proxied, 0u);
  EXPECT_TRUE(trace.Contains("Pxy: paring  "));
  EXPECT_TRUE(trace.Contains("->" + agentAddress));

  // Another service goes to the agent, whose reply comes back whole.
  std::vector<uint8_t> reply;
  EXPECT_EQ(SendSessionCommand(
                proxied, kTestService, 1, 52, [](uint8_t*) {}, &reply),
            0x77u);
  // The join comes before the read, because the thread writes the service id without a lock.
  served.join();
  EXPECT_EQ(forwardedService, kTestService);
  // The agent's 48-byte header and its one data byte arrive unaltered, as does its ccode 0x77.
  ASSERT_EQ(reply.size(), 49u);
  EXPECT_EQ(reply[48], 'A');
  EXPECT_TRUE(trace.Contains("Pxy: START request "));
  EXPECT_TRUE(trace.Contains("Pxy: DONE request "));
  // The support service is this node's own.
  const size_t lines = trace.Lines().size();
  EXPECT_EQ(SvcPing(proxied), SVC_OK);
  EXPECT_EQ(trace.Lines().size(), lines) << "a support request is not forwarded";
}

TEST_F(SessionServiceTest, BroadcastStopsAtTheFirstRealErrorAndIgnores3) {
  const uint64_t a = RunningInstance("broadcast a", BroadcastEntry);
  RunningInstance("broadcast b", BroadcastEntry);
  RunningInstance("broadcast c", BroadcastEntry);
  _tagSYSINS* record = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_INSTANCE, a, &record), SVC_OK);
  // The broadcast selects instances by class, so the class is read from one of the three, which
  // are all made the same way.
  const uint32_t classId = record->moduleDescriptor->classId;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, a, &record);

  struct Row {
    // The first row: a answers 3, which is ignored, b answers 7, which ends the broadcast, and c
    // is never called, so 7 comes back after 2 calls. When 3 is the only refusal, all three are
    // called and the result is 0.
    std::vector<uint32_t> results;
    uint32_t expected;
    size_t calls;
  } rows[] = {
      {{3, 7, 0}, 7, 2},
      {{0, 3, 3}, 0, 3},
      {{9, 0, 0}, 9, 1},
  };
  for (const Row& row : rows) {
    g_broadcastResults = row.results;
    g_broadcastCalls.clear();
    EXPECT_EQ(SvcBroadcast(classId, IOCMD_PRE_REGISTER, nullptr), row.expected);
    EXPECT_EQ(g_broadcastCalls.size(), row.calls);
  }
  g_broadcastCalls.clear();
  // A class without instances is a success and calls nobody.
  EXPECT_EQ(SvcBroadcast(classId + 1000, IOCMD_PRE_REGISTER, nullptr), SVC_OK);
  EXPECT_TRUE(g_broadcastCalls.empty());
}

}  // namespace
