// The operating-system socket layer over loopback: connections, the send
// cap, blocking and non-blocking receives, peers that go away, error
// mapping, address texts and the local address enumeration.
#include "sup/osd/osd_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/socket_startup.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_table.h"
#include "support/trace_capture.h"

namespace {

using platform::HostAdapter;
using platform::Ipv4Endpoint;
using platform::NetSocket;

// The setup order matters: the memory list comes first and the extension table last, and a failed
// ASSERT leaves SetUp before the later steps run. TearDown undoes the last two in reverse order.
class SocketEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitSockets(), SVC_OK);
    ASSERT_EQ(PrvImportExtTable(), SVC_OK);  // the adapter list's entry point
  }
  void TearDown() override {
    PrvUnimportExtTable();
    PrvDeinitSockets();
  }
};
// The initialiser runs before main, so the environment is registered before any test starts.
// googletest takes ownership of the object and deletes it, so nothing here may free it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SocketEnvironment);

// Forwards to the host network; a test makes single calls fail, watches
// what reaches the host, or replaces the adapter list.
class TestNet : public platform::NetworkWrapper {
 public:
  enum Op { START, OPEN, NO_DELAY, OPTION, BIND, LISTEN, ACCEPT, CONNECT, SEND, RECEIVE, OP_COUNT };

  // Installing the object replaces the process-wide network until the destructor puts the previous
  // one back, so instances have to be scoped and nested like locks. Calls that are not overridden
  // go straight to the host. Sockets opened before the object existed keep working through it,
  // which lets a test set up a connection first and observe it afterwards.
  TestNet() : NetworkWrapper(platform::PosixNetwork()) { previous_ = platform::SetNet(this); }
  ~TestNet() override { platform::SetNet(previous_); }

  // One slot for each Op: zero lets the call through to the host, any other value is returned in
  // place of making the call. A slot stays set until the test changes it, so it fails every later
  // call of that kind too.
  uint32_t fail[OP_COUNT] = {};
  uint16_t offered = 0x0202;
  // Filled before the failure check, so attempts that are made to fail are logged as well.
  std::vector<uint32_t> sendLengths;
  std::vector<uint32_t> receiveFlags;
  bool fakeAdapters = false;
  uint32_t adapterError = 0;
  std::vector<HostAdapter> adapters;
  bool fakeResolve = false;
  std::string resolvedName;

  // Never forwarded to the host: the version is handed out even when an error is returned, so a
  // test can vary the two independently.
  uint32_t Start(uint16_t version, uint16_t* out) override {
    *out = offered;
    return fail[START];
  }
  uint32_t Open(uint32_t type, uint32_t protocol, NetSocket* socket) override {
    if (fail[OPEN]) return fail[OPEN];
    return target()->Open(type, protocol, socket);
  }
  uint32_t SetNoDelay(NetSocket socket, uint32_t protocol) override {
    if (fail[NO_DELAY]) return fail[NO_DELAY];
    return target()->SetNoDelay(socket, protocol);
  }
  uint32_t SetOption(NetSocket socket, platform::NetOption option, uint32_t value) override {
    if (fail[OPTION]) return fail[OPTION];
    return target()->SetOption(socket, option, value);
  }
  uint32_t Bind(NetSocket socket, const Ipv4Endpoint& local) override {
    if (fail[BIND]) return fail[BIND];
    return target()->Bind(socket, local);
  }
  uint32_t Listen(NetSocket socket, uint32_t backlog) override {
    if (fail[LISTEN]) return fail[LISTEN];
    return target()->Listen(socket, backlog);
  }
  uint32_t Accept(NetSocket socket, NetSocket* accepted, Ipv4Endpoint* peer) override {
    if (fail[ACCEPT]) return fail[ACCEPT];
    return target()->Accept(socket, accepted, peer);
  }
  uint32_t Connect(NetSocket socket, const Ipv4Endpoint& peer) override {
    if (fail[CONNECT]) return fail[CONNECT];
    return target()->Connect(socket, peer);
  }
  uint32_t Send(NetSocket socket, const void* data, uint32_t length, uint32_t* done) override {
    sendLengths.push_back(length);
    // A failed send must still report a count. Zero tells the caller that this piece did not go
    // out.
    if (fail[SEND]) {
      *done = 0;
      return fail[SEND];
    }
    return target()->Send(socket, data, length, done);
  }
  uint32_t Receive(NetSocket socket, void* buffer, uint32_t length, uint32_t flags,
                   uint32_t* done) override {
    receiveFlags.push_back(flags);
    if (fail[RECEIVE]) {
      *done = 0;
      return fail[RECEIVE];
    }
    return target()->Receive(socket, buffer, length, flags, done);
  }
  // In fake mode every name is unknown. The name is kept byte for byte as the layer passed it, so
  // its encoding can be checked, and the octets are left untouched.
  uint32_t Resolve(const char* name, uint8_t octets[4]) override {
    if (!fakeResolve) return target()->Resolve(name, octets);
    resolvedName = name;
    return platform::NET_HOST_NOT_FOUND;
  }
  // The fake list is copied out even when adapterError is set, and an empty list with error 0 is
  // possible too. Those are the two separate failures the enumeration has to recognise.
  uint32_t ListAdapters(std::vector<HostAdapter>* out) override {
    if (!fakeAdapters) return target()->ListAdapters(out);
    *out = adapters;
    return adapterError;
  }

 private:
  platform::Network* previous_;
};

_tagSYSADR Loopback(uint32_t port) {
  _tagSYSADR address;
  // Clears the two middle octets along with everything else, so that only 127, 1, the kind and the
  // port need setting.
  memset(&address, 0, sizeof address);
  address.address[0] = 127;
  address.address[3] = 1;
  address.kind = SYSADR_IPV4;
  address.port = port;
  return address;
}

std::string Text(const _tagSYSADR& address) {
  char text[64];
  SvcGetStringFromAddress(&address, sizeof text, text);
  return text;
}

// A listener on a free loopback port.
struct Listener {
  _tagSYSSOCKET socket{};
  uint32_t port = 0;

  // Binding to port 0 makes the host pick a free port, so the number is only known by reading the
  // address back after the bind. The checks are EXPECT because googletest's ASSERT macros return
  // from the function and cannot be used in a constructor.
  Listener() {
    EXPECT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &socket), SVC_OK);
    EXPECT_EQ(OsdBindSocket(&socket, "127.0.0.1", 0), SVC_OK);
    EXPECT_EQ(OsdListen(&socket, 5), SVC_OK);
    _tagSYSADR local;
    OsdGetSocketAddress(&socket, &local);
    port = local.port;
  }
  ~Listener() {
    // A test may release the listener itself. Releasing clears open, and a second release would be
    // refused with SVC_BAD_ARGUMENT.
    if (socket.open) OsdReleaseSocket(&socket);
  }
};

// A connected loopback pair: client and the server side accepted for it.
struct Connection {
  // Declared first so that it is already listening when the constructor body connects, and is
  // destroyed only after the destructor body has closed both ends.
  Listener listener;
  _tagSYSSOCKET client{};
  _tagSYSSOCKET server{};
  _tagSYSADR peer{};

  // Everything runs on one thread even though the sockets block: the host completes the handshake
  // into the listener's backlog, so the connect returns before the accept is called.
  Connection() {
    EXPECT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &client), SVC_OK);
    _tagSYSADR to = Loopback(listener.port);
    EXPECT_EQ(OsdConnect(&client, &to), SVC_OK);
    EXPECT_EQ(OsdAccept(&listener.socket, &server, &peer), SVC_OK);
  }
  ~Connection() {
    if (client.open) OsdReleaseSocket(&client);
    if (server.open) OsdReleaseSocket(&server);
  }
};

// Receives exactly length bytes (a blocking socket waits for all of them).
std::string ReceiveAll(_tagSYSSOCKET* socket, uint32_t length) {
  std::string data(length, '\0');
  uint32_t got = length;
  EXPECT_EQ(OsdRecvEx(socket, 0, &got, &data[0]), SVC_OK);
  // If the peer closes early, fewer bytes arrive than were asked for. Cutting the string to the
  // received count keeps the zero filling from passing as data.
  data.resize(got);
  return data;
}

TEST(SocketStart, SetsTheDefaultsAndNeedsVersionTwoTwo) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The fields are spoiled with 1 first, so the checks below prove that the start itself writes
  // the defaults and that they are not left over from the environment's start.
  glb->connectTimeout = glb->inactivityTimeout = 1;
  glb->socketSendBufferSize = glb->socketRecvBufferSize = glb->socketSendCap = 1;
  ASSERT_EQ(PrvInitSockets(), SVC_OK);
  EXPECT_EQ(glb->connectTimeout, 15000u);
  EXPECT_EQ(glb->inactivityTimeout, 60000u);
  EXPECT_EQ(glb->socketSendBufferSize, 0xFFFFFFFFu);
  EXPECT_EQ(glb->socketRecvBufferSize, 0xFFFFFFFFu);
  EXPECT_EQ(glb->socketSendCap, 0xFFFFFFFFu);
  // Pairs with the start made in this test; the environment's own start is undone in its TearDown.
  EXPECT_EQ(PrvDeinitSockets(), SVC_OK);

  TestNet net;
  // Start succeeds here, so the version alone causes the refusal. The next case reverses this,
  // with a good version and a failing start, and both end in the same status.
  net.offered = 0x0101;
  EXPECT_EQ(OsdInitializeSockets(), SVC_NOT_INITIALISED);
  net.offered = 0x0202;
  net.fail[TestNet::START] = platform::NET_NETWORK_DOWN;
  EXPECT_EQ(OsdInitializeSockets(), SVC_NOT_INITIALISED);
}

TEST(Socket, ConnectAcceptSendAndReceiveOverLoopback) {
  Connection c;
  EXPECT_EQ(c.server.open, 1u);
  EXPECT_EQ(c.server.nonBlocking, 0u);
  _tagSYSADR clientLocal;
  OsdGetSocketAddress(&c.client, &clientLocal);
  // The address the accept reports for the peer must be the client's own local address, including
  // the port the host chose for it.
  EXPECT_EQ(Text(c.peer), Text(clientLocal));
  EXPECT_EQ(c.peer.kind, SYSADR_IPV4);

  uint32_t length = 5;
  EXPECT_EQ(OsdSend(&c.client, &length, "hello"), SVC_OK);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ReceiveAll(&c.server, 5), "hello");

  // And back the other way.
  length = 3;
  EXPECT_EQ(OsdSend(&c.server, &length, "abc"), SVC_OK);
  EXPECT_EQ(OsdWaitForRecv(&c.client, 5000), SVC_OK);
  EXPECT_EQ(ReceiveAll(&c.client, 3), "abc");
}

// Checks which flags reach the host in three situations: a peek, a plain receive on a blocking
// socket and a plain receive on a non-blocking one. The data is queued beforehand, so the log
// holds nothing but these receives.
TEST(Socket, ReceiveFlagsFollowPeekAndMode) {
  Connection c;
  uint32_t length = 4;
  ASSERT_EQ(OsdSend(&c.client, &length, "data"), SVC_OK);
  ASSERT_EQ(OsdWaitForRecv(&c.server, 5000), SVC_OK);

  TestNet net;
  char buffer[16];
  // A peek returns after one receive although fewer bytes are queued than
  // asked for, and leaves them queued.
  length = sizeof buffer;
  EXPECT_EQ(OsdRecvEx(&c.server, 1, &length, buffer), SVC_OK);
  EXPECT_EQ(std::string(buffer, length), "data");
  // Exactly the four queued bytes are asked for. The client stays open, so a blocking receive of
  // 16 would wait for another 12 that never come.
  length = 4;
  EXPECT_EQ(OsdRecvEx(&c.server, 0, &length, buffer), SVC_OK);
  EXPECT_EQ(std::string(buffer, length), "data");
  ASSERT_EQ(OsdSetSocketNonBlocking(&c.server), SVC_OK);
  length = 4;
  EXPECT_EQ(OsdRecvEx(&c.server, 0, &length, buffer), SVC_WOULD_BLOCK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(c.server.lastError, platform::NET_WOULD_BLOCK);

  // One entry for each call also shows that no receive was repeated, neither after the short peek
  // nor after the would-block result.
  const std::vector<uint32_t> expected = {platform::NET_PEEK, platform::NET_WAIT_ALL, 0};
  EXPECT_EQ(net.receiveFlags, expected);
}

TEST(Socket, PeerClosingMidTransferGivesThePartAndThenClosed) {
  Connection c;
  uint32_t length = 4;
  ASSERT_EQ(OsdSend(&c.client, &length, "part"), SVC_OK);
  // An orderly close: the four bytes already sent are delivered ahead of the end of the stream.
  ASSERT_EQ(OsdReleaseSocket(&c.client), SVC_OK);

  TraceCapture trace({SOCKET});
  char buffer[10];
  length = sizeof buffer;
  // The receive asks for 10 bytes and waits for all of them, but the close ends the wait after 4.
  // That still counts as success, and only the next call, which gets nothing, reports the closed
  // connection.
  EXPECT_EQ(OsdRecvEx(&c.server, 0, &length, buffer), SVC_OK);
  EXPECT_EQ(std::string(buffer, length), "part");
  length = sizeof buffer;
  EXPECT_EQ(OsdRecvEx(&c.server, 0, &length, buffer), SVC_CONNECTION_CLOSED);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(trace.Contains("Sock: Socket closed on recv       Handle: "));

  // Sending to the peer that is gone fails once its reset has arrived.
  uint32_t status = SVC_OK;
  // The first sends can succeed, because the host only queues the byte and learns of the missing
  // peer when the reset comes back. The loop therefore repeats until a send fails, with a bound so
  // that it cannot run forever.
  for (int i = 0; i < 1000 && status == SVC_OK; ++i) {
    length = 1;
    status = OsdSend(&c.server, &length, "x");
  }
  EXPECT_EQ(status, SVC_SOCKET_ERROR);
  // The host may report this as ECONNRESET or as EPIPE. Both are mapped to the same code, so the
  // check holds for either.
  EXPECT_EQ(c.server.lastError, platform::NET_CONNECTION_RESET);
  EXPECT_TRUE(trace.Contains("Sock: Received socket error on send      Handle: "));
}

TEST(Socket, ReleasedRecordIsNoLongerUsed) {
  Connection c;
  ASSERT_EQ(OsdReleaseSocket(&c.client), SVC_OK);
  EXPECT_EQ(c.client.open, 0u);
  EXPECT_EQ(OsdReleaseSocket(&c.client), SVC_BAD_ARGUMENT);
  // Installed to show that the calls below are refused from the record alone. The host may already
  // have given the old handle number to another socket, so nothing may be passed on under it.
  TestNet net;
  uint32_t length = 5;
  EXPECT_EQ(OsdSend(&c.client, &length, "hello"), SVC_CONNECTION_CLOSED);
  EXPECT_EQ(length, 0u);
  char buffer[4];
  length = sizeof buffer;
  EXPECT_EQ(OsdRecvEx(&c.client, 0, &length, buffer), SVC_CONNECTION_CLOSED);
  EXPECT_TRUE(net.sendLengths.empty());
  EXPECT_TRUE(net.receiveFlags.empty());
}

// Sends through different caps and compares the lengths that reach the host with the expected
// pieces. A trace appears each time the remainder is larger than the cap: with cap 1000 and 3000
// bytes that happens at 3000 and at 2000 but not at the final 1000, giving three pieces and two
// traces.
TEST(Socket, SendIsCutIntoPiecesOfTheSendCap) {
  struct Row {
    uint32_t cap;
    uint32_t total;
    std::vector<uint32_t> pieces;
    size_t capTraces;
  };
  const Row rows[] = {
      {65536, 100000, {65536, 34464}, 1},
      {1000, 3000, {1000, 1000, 1000}, 2},
      {SYS_NO_SEND_CAP, 100000, {100000}, 0},
      {0, 1000, {1000}, 0},  // a record without a cap
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "cap " << row.cap << " total " << row.total);
    Connection c;
    std::string data(row.total, '\0');
    // Neighbouring bytes differ, so shifted data is noticed. In the row with cap 1000 the second
    // piece starts with 7000 modulo 256, which is 88, while the first starts with 0, so swapped
    // pieces would not match either.
    for (uint32_t i = 0; i < row.total; ++i) data[i] = static_cast<char>(i * 7);
    // Set on the record after connecting: the cap belongs to the single socket and takes effect at
    // its next send.
    c.client.sendCap = row.cap;

    TestNet net;
    TraceCapture trace({SOCKET});
    std::string received;
    // The reader has to run during the send. The client blocks, and if the data did not fit into
    // the host's buffers, a send without a reader would never return.
    std::thread reader([&] { received = ReceiveAll(&c.server, row.total); });
    uint32_t length = row.total;
    const uint32_t status = OsdSend(&c.client, &length, data.data());
    // The received string belongs to the reader thread until the join, so it may be looked at only
    // from here on.
    reader.join();
    EXPECT_EQ(net.sendLengths, row.pieces);
    EXPECT_EQ(status, SVC_OK);
    EXPECT_EQ(length, row.total);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, up to
    // 100000 bytes each.
    EXPECT_TRUE(received == data);
    size_t capTraces = 0;
    for (const std::string& text : trace.Texts()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // Other socket traces are passed over.
      if (text.rfind("Sock: Adjusting send cap to ", 0) != 0) continue;
      EXPECT_EQ(text, "Sock: Adjusting send cap to " + std::to_string(row.cap) + " bytes");
      ++capTraces;
    }
    EXPECT_EQ(capTraces, row.capTraces);
  }
}

TEST(Socket, NonBlockingSocketsSayWouldBlock) {
  Listener listener;
  ASSERT_EQ(OsdSetSocketNonBlocking(&listener.socket), SVC_OK);
  EXPECT_EQ(listener.socket.nonBlocking, 1u);
  _tagSYSSOCKET accepted{};
  // No client has connected yet, so a blocking listener would hang here. The null pointer shows
  // that the peer address is optional.
  EXPECT_EQ(OsdAccept(&listener.socket, &accepted, nullptr), SVC_WOULD_BLOCK);

  _tagSYSSOCKET client{};
  ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &client), SVC_OK);
  ASSERT_EQ(OsdSetSocketNonBlocking(&client), SVC_OK);
  _tagSYSADR to = Loopback(listener.port);
  uint32_t status = OsdConnect(&client, &to);
  // On loopback the connect may finish at once or still be under way, and both are correct. The
  // wait for send that follows covers either case, since a socket becomes writable once it is
  // connected.
  EXPECT_TRUE(status == SVC_OK || status == SVC_WOULD_BLOCK) << status;
  EXPECT_EQ(OsdWaitForSend(&client, 5000), SVC_OK);

  // The accepted socket takes the listener's mode.
  ASSERT_EQ(OsdWaitForRecv(&listener.socket, 5000), SVC_OK);
  ASSERT_EQ(OsdAccept(&listener.socket, &accepted, nullptr), SVC_OK);
  EXPECT_EQ(accepted.nonBlocking, 1u);
  // Checked on the host first: a blocking receive here would never return.
  ASSERT_TRUE(fcntl(static_cast<int>(accepted.socket), F_GETFL) & O_NONBLOCK);
  char buffer[8];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(OsdRecvEx(&accepted, 0, &length, buffer), SVC_WOULD_BLOCK);

  // A send into a peer that reads nothing fills the buffers and then
  // reports what went out.
  ASSERT_EQ(OsdSetSocketSendBufferSize(&client, 4096), SVC_OK);
  std::string big(64 << 20, 'x');
  length = static_cast<uint32_t>(big.size());
  EXPECT_EQ(OsdSend(&client, &length, big.data()), SVC_WOULD_BLOCK);
  // The would-block status does not mean that nothing was sent: length holds the bytes already
  // accepted, and a caller has to continue from there.
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, big.size());

  // A timeout of 0 only asks about the present state. It succeeds because part of the large send
  // is already queued on this side.
  EXPECT_EQ(OsdWaitForRecv(&accepted, 0), SVC_OK);
  OsdReleaseSocket(&accepted);
  OsdReleaseSocket(&client);
}

TEST(Socket, BindAndConnectFailures) {
  TraceCapture trace({SOCKET});
  Listener listener;
  _tagSYSSOCKET other{};
  ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &other), SVC_OK);
  EXPECT_EQ(OsdBindSocket(&other, "127.0.0.1", listener.port), SVC_ADDRESS_IN_USE);
  EXPECT_EQ(other.lastError, platform::NET_ADDRESS_IN_USE);
  EXPECT_TRUE(trace.Contains("Sock: Failed to bind              Handle: "));
  EXPECT_TRUE(trace.Contains("lastError: 10048"));

  // Nothing listens on a port that was just given back.
  const uint32_t closedPort = listener.port;
  OsdReleaseSocket(&listener.socket);
  _tagSYSADR to = Loopback(closedPort);
  // The failed bind leaves the socket open and unbound, so the same record can still be used for a
  // connect.
  EXPECT_EQ(OsdConnect(&other, &to), SVC_CONNECT_FAILED);
  EXPECT_EQ(other.lastError, platform::NET_CONNECTION_REFUSED);
  EXPECT_TRUE(trace.Contains("Sock: Failed to connect lastError: 10061"));
  OsdReleaseSocket(&other);

  // The same refusal on a non-blocking connect shows in the wait.
  ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &other), SVC_OK);
  ASSERT_EQ(OsdSetSocketNonBlocking(&other), SVC_OK);
  // The host may refuse a loopback connect immediately or only after reporting it as pending, so
  // the refusal is accepted in either place.
  uint32_t status = OsdConnect(&other, &to);
  if (status == SVC_WOULD_BLOCK) {
    EXPECT_EQ(OsdWaitForSend(&other, 5000), SVC_SOCKET_WAIT_FAILED);
    EXPECT_TRUE(trace.Contains("Sock: Received socket error on select lastError: 10061"));
  } else {
    EXPECT_EQ(status, SVC_CONNECT_FAILED);
  }
  // The kind is the only thing changed in an address that was accepted before, so the refusal
  // comes from the kind.
  to.kind = 0;
  EXPECT_EQ(OsdConnect(&other, &to), SVC_BAD_ARGUMENT);
  OsdReleaseSocket(&other);

  // A wait with nothing to read times out.
  Connection c;
  // A timeout has the same status as a wait that fails with an error, so the status alone does not
  // tell the two apart.
  EXPECT_EQ(OsdWaitForRecv(&c.server, 10), SVC_SOCKET_WAIT_FAILED);
}

// Forces one host error for each row and checks both the returned status and the raw code kept in
// lastError. The same host error can give different statuses depending on the call, and
// would-block keeps its own status for send, receive, accept and connect.
TEST(Socket, HostErrorsMapToStatusCodes) {
  struct Row {
    TestNet::Op op;
    uint32_t error;
    uint32_t status;
  };
  const Row rows[] = {
      {TestNet::SEND, platform::NET_WOULD_BLOCK, SVC_WOULD_BLOCK},
      {TestNet::SEND, platform::NET_CONNECTION_RESET, SVC_SOCKET_ERROR},
      {TestNet::RECEIVE, platform::NET_WOULD_BLOCK, SVC_WOULD_BLOCK},
      {TestNet::RECEIVE, platform::NET_CONNECTION_ABORTED, SVC_SOCKET_ERROR},
      {TestNet::ACCEPT, platform::NET_WOULD_BLOCK, SVC_WOULD_BLOCK},
      {TestNet::ACCEPT, platform::NET_TOO_MANY_SOCKETS, SVC_ACCEPT_FAILED},
      {TestNet::CONNECT, platform::NET_WOULD_BLOCK, SVC_WOULD_BLOCK},
      {TestNet::CONNECT, platform::NET_TIMED_OUT, SVC_CONNECT_FAILED},
      {TestNet::BIND, platform::NET_ADDRESS_IN_USE, SVC_ADDRESS_IN_USE},
      {TestNet::BIND, platform::NET_ACCESS_DENIED, SVC_BIND_FAILED},
      {TestNet::LISTEN, platform::NET_INVALID_ARGUMENT, SVC_LISTEN_FAILED},
      {TestNet::OPEN, platform::NET_TOO_MANY_SOCKETS, SVC_SOCKET_CREATE_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "op " << row.op << " error " << row.error);
    _tagSYSSOCKET s{};
    // Allocated before the TestNet exists, so that a row failing OPEN hits only the second
    // allocation. The socket is neither bound nor connected, which does not matter because the
    // forced error is returned before the host is asked.
    ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &s), SVC_OK);
    _tagSYSSOCKET result{};
    TestNet net;
    net.fail[row.op] = row.error;
    _tagSYSADR to = Loopback(1);
    char buffer[4] = "abc";
    uint32_t length = 3;
    uint32_t status = 0;
    switch (row.op) {
      case TestNet::SEND:
        status = OsdSend(&s, &length, buffer);
        break;
      case TestNet::RECEIVE:
        status = OsdRecvEx(&s, 0, &length, buffer);
        break;
      case TestNet::ACCEPT:
        status = OsdAccept(&s, &result, nullptr);
        break;
      case TestNet::CONNECT:
        status = OsdConnect(&s, &to);
        break;
      case TestNet::BIND:
        // A null address text is accepted: the call gets as far as the host's bind, whose error is
        // the one expected back.
        status = OsdBindSocket(&s, nullptr, 0);
        break;
      case TestNet::LISTEN:
        status = OsdListen(&s, 1);
        break;
      case TestNet::OPEN:
        status = OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &result);
        // A failed allocation leaves its error in the record that was to be filled, not in s. That
        // is why the common lastError check below leaves OPEN out.
        EXPECT_EQ(result.lastError, row.error);
        break;
      default:
        break;
    }
    EXPECT_EQ(status, row.status);
    if (row.op != TestNet::OPEN) {
      EXPECT_EQ(s.lastError, row.error);
    }
    OsdReleaseSocket(&s);
  }
}

// Several errno values share one code: EINPROGRESS is folded into would-block, so a pending
// connect looks like any other call that has to wait, and EPIPE is folded into connection reset. A
// value without a socket meaning, such as ENOENT, keeps its plain system code.
TEST(Socket, HostErrnoValuesBecomeWinsockCodes) {
  struct Row {
    int err;
    uint32_t code;
  };
  const Row rows[] = {
      {EWOULDBLOCK, 10035}, {EINPROGRESS, 10035}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054},
      {EPIPE, 10054},       {EADDRINUSE, 10048},  {EACCES, 10013},       {ETIMEDOUT, 10060},
      {ENOTCONN, 10057},    {EBADF, 10038},       {ENOENT, 2},  // not a socket error
  };
  for (const Row& row : rows)
    EXPECT_EQ(platform::WinsockErrorFromErrno(row.err), row.code) << "errno " << row.err;
}

TEST(Socket, OptionFailuresGive53WithTheirTrace) {
  struct Row {
    // A plain function pointer, so that all four setters fit one table. The size setters take a
    // second argument and are wrapped in lambdas, which convert to the pointer only because they
    // capture nothing.
    uint32_t (*set)(_tagSYSSOCKET*);
    const char* trace;
  };
  const Row rows[] = {
      {[](_tagSYSSOCKET* s) { return OsdSetSocketSendBufferSize(s, 65536); },
       "Sock: Cannot set Send Buffer Size Handle: "},
      {[](_tagSYSSOCKET* s) { return OsdSetSocketRecvBufferSize(s, 65536); },
       "Sock: Cannot set Recv Buffer Size Handle: "},
      {OsdEnableSocketBroadcasts, "Sock: Cannot Enable Broadcasts    Handle: "},
      {OsdDisableSocketBroadcasts, "Sock: Cannot Disable Broadcasts   Handle: "},
  };
  _tagSYSSOCKET s{};
  ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_DGRAM, SYS_IPPROTO_UDP, &s), SVC_OK);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.trace);
    // The same call first succeeds on the same socket, so the failure below can only come from the
    // forced host error.
    EXPECT_EQ(row.set(&s), SVC_OK);
    TraceCapture trace({SOCKET});
    TestNet net;
    net.fail[TestNet::OPTION] = platform::NET_NO_SUCH_OPTION;
    EXPECT_EQ(row.set(&s), SVC_SOCKET_OPTION_FAILED);
    EXPECT_TRUE(trace.Contains(row.trace));
    EXPECT_TRUE(trace.Contains("lastError: 10042"));
  }
  OsdReleaseSocket(&s);
}

TEST(Socket, NoDelayFollowsTheGlobalOption) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The global data is shared by all tests in the process, so the old value is put back at the
  // end.
  const uint32_t saved = glb->disableNagle;
  // Asks the host directly and not the layer, so the test sees the option that is really in force.
  // If the query fails, value stays 0 and the result reads as off.
  auto noDelay = [](const _tagSYSSOCKET& s) {
    int value = 0;
    socklen_t size = sizeof value;
    getsockopt(static_cast<int>(s.socket), IPPROTO_TCP, TCP_NODELAY, &value, &size);
    return value != 0;
  };
  for (uint32_t option : {0u, 1u}) {
    // The option is read when a socket is allocated, so it has to be set before the call below.
    glb->disableNagle = option;
    _tagSYSSOCKET s{};
    ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &s), SVC_OK);
    EXPECT_EQ(noDelay(s), option == 1) << "option " << option;
    OsdReleaseSocket(&s);
  }

  // A failure to set it is traced and does not stop the socket.
  TraceCapture trace({SOCKET});
  TestNet net;
  // This failure is reached only because the loop's last pass left disableNagle at 1. With the
  // option at 0 the allocation would not turn the delay off, and no trace would appear.
  net.fail[TestNet::NO_DELAY] = platform::NET_NO_SUCH_OPTION;
  _tagSYSSOCKET s{};
  EXPECT_EQ(OsdAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &s), SVC_OK);
  EXPECT_EQ(s.open, 1u);
  EXPECT_TRUE(trace.Contains("Sock: Cannot disable Nagle Algo   Handle: "));
  OsdReleaseSocket(&s);
  glb->disableNagle = saved;
}

TEST(Socket, DatagramsCarryTheSenderAddress) {
  _tagSYSSOCKET a{}, b{};
  ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_DGRAM, SYS_IPPROTO_UDP, &a), SVC_OK);
  ASSERT_EQ(OsdAllocateSocket(SYS_SOCK_DGRAM, SYS_IPPROTO_UDP, &b), SVC_OK);
  // Port 0 lets the host choose free ports, so both addresses are read back below before they can
  // be used as a destination and as the expected sender.
  ASSERT_EQ(OsdBindSocket(&a, "127.0.0.1", 0), SVC_OK);
  ASSERT_EQ(OsdBindSocket(&b, "127.0.0.1", 0), SVC_OK);
  EXPECT_EQ(OsdEnableSocketBroadcasts(&a), SVC_OK);
  EXPECT_EQ(OsdDisableSocketBroadcasts(&a), SVC_OK);
  _tagSYSADR aLocal, bLocal;
  OsdGetSocketAddress(&a, &aLocal);
  OsdGetSocketAddress(&b, &bLocal);

  uint32_t length = 7;
  EXPECT_EQ(OsdSendTo(&a, &bLocal, &length, "payload"), SVC_OK);
  EXPECT_EQ(length, 7u);
  ASSERT_EQ(OsdWaitForRecv(&b, 5000), SVC_OK);
  char buffer[32];
  _tagSYSADR from;
  EXPECT_EQ(OsdRecvFrom(&b, sizeof buffer, &from, &length, buffer), SVC_OK);
  EXPECT_EQ(std::string(buffer, length), "payload");
  // The sender is identified by address and port, so a reply could be sent straight to the address
  // received.
  EXPECT_EQ(Text(from), Text(aLocal));

  _tagSYSADR notIpv4 = bLocal;
  notIpv4.kind = 2;
  EXPECT_EQ(OsdSendTo(&a, &notIpv4, &length, "x"), SVC_BAD_ARGUMENT);
  OsdReleaseSocket(&a);
  OsdReleaseSocket(&b);
}

TEST(SocketAddress, TextToAddress) {
  struct Row {
    const char* text;
    uint32_t status;
    const char* address;  // with port 0
  };
  const Row rows[] = {
      {"127.0.0.1", SVC_OK, "127.0.0.1:0"},
      {"10.20.30.40", SVC_OK, "10.20.30.40:0"},
      {"localhost", SVC_OK, "127.0.0.1:0"},
      {"", SVC_ADDRESS_UNRESOLVED, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    _tagSYSADR address;
    EXPECT_EQ(OsdGetAddressFromString(row.text, &address), row.status);
    // Rows that are expected to fail have no address text, and their output is not looked at.
    if (row.address) {
      EXPECT_EQ(address.kind, SYSADR_IPV4);
      EXPECT_EQ(Text(address), row.address);
    }
  }

  // A name that does not resolve; the resolver gets it in the ANSI code page.
  TestNet net;
  net.fakeResolve = true;
  _tagSYSADR address;
  // The two UTF-8 bytes C3 A9 must reach the resolver as the single byte E9, so the name is
  // converted before the lookup.
  EXPECT_EQ(OsdGetAddressFromString("caf\xC3\xA9", &address), SVC_ADDRESS_UNRESOLVED);
  EXPECT_EQ(net.resolvedName, "caf\xE9");
  // The record was not initialised before the call, so the zero was written by the failed lookup.
  // A caller that ignores the status still gets a kind that the other calls refuse.
  EXPECT_EQ(address.kind, 0u);
}

TEST(SocketAddress, AddressToTextAndUsability) {
  _tagSYSADR address = Loopback(0);
  address.address[0] = 10;
  address.address[3] = 100;
  char text[16];
  EXPECT_EQ(OsdGetStringFromAddress(&address, sizeof text, text), SVC_OK);
  EXPECT_STREQ(text, "10.0.0.100");
  EXPECT_EQ(OsdGetStringFromAddress(&address, 10, text), SVC_ADDRESS_UNRESOLVED);
  EXPECT_EQ(OsdGetStringFromAddress(&address, 11, text), SVC_OK);
  address.kind = 0;
  EXPECT_EQ(OsdGetStringFromAddress(&address, sizeof text, text), SVC_BAD_ARGUMENT);

  struct Row {
    uint8_t first;
    uint32_t usable;
  };
  // The values lie on both sides of the limits: 0 and 127 are refused as first octet, while their
  // neighbours 1, 126 and 128 are accepted. The other octets stay the same, so the first one
  // decides.
  for (const Row& row : {Row{0, 0}, Row{127, 0}, Row{1, 1}, Row{126, 1}, Row{128, 1}}) {
    address.address[0] = row.first;
    // The cast makes the octet print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(OsdIsUsableLocalAddress(&address), row.usable) << unsigned(row.first);
  }
}

// A missing port and an explicit port 0 both become 5120, and blanks around the text are ignored.
// This differs from OsdGetAddressFromString, which leaves the port at 0.
TEST(SocketAddress, HostAndPortTextsTakeTheAgentPortByDefault) {
  struct Row {
    const char* text;
    const char* address;
  };
  const Row rows[] = {
      {"1.2.3.4", "1.2.3.4:5120"},
      {"1.2.3.4:0", "1.2.3.4:5120"},
      {"1.2.3.4:7000", "1.2.3.4:7000"},
      {"  1.2.3.4:7000 ", "1.2.3.4:7000"},
  };
  for (const Row& row : rows) {
    _tagSYSADR address;
    EXPECT_EQ(SvcGetAddressFromString(row.text, &address), SVC_OK) << row.text;
    EXPECT_EQ(Text(address), row.address) << row.text;
  }
}

// Each inner list must hold at least four octets, since four are copied without a length check.
// All adapters get the same index, and an empty outer list gives an adapter without addresses.
HostAdapter Adapter(const char* name, std::vector<std::vector<uint8_t>> addresses) {
  HostAdapter adapter;
  adapter.name = adapter.description = name;
  adapter.index = 1;
  for (const std::vector<uint8_t>& a : addresses) {
    HostAdapter::Address entry{};
    memcpy(entry.address, a.data(), 4);
    adapter.addresses.push_back(entry);
  }
  return adapter;
}

TEST(LocalAddress, TheHostListHasLoopback) {
  const uint32_t liveBefore = SvcGetGlobalDataEx()->memoryLiveCount;
  platform::IP_ADAPTER_INFO* adapters = nullptr;
  ASSERT_EQ(SvcExtGetAdaptersInfo(&adapters), SVC_OK);
  bool loopback = false;
  // Two linked lists are nested here: the adapters, and for each adapter its addresses, the first
  // of which is embedded in the adapter record itself. Loopback counts as found only with its mask
  // of 255.0.0.0.
  for (platform::IP_ADAPTER_INFO* a = adapters; a; a = a->Next)
    for (platform::IP_ADDR_STRING* e = &a->IpAddressList; e; e = e->Next)
      if (strcmp(e->IpAddress, "127.0.0.1") == 0) loopback = strcmp(e->IpMask, "255.0.0.0") == 0;
  EXPECT_TRUE(loopback);
  // One release of the head has to free the whole list, adapters and addresses alike; the live
  // count check below would show anything left behind.
  SvcReleaseMemory(adapters);
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, liveBefore);
}

// The adapters cover an address of zeros, no address at all, and a loopback address ahead of two
// usable ones. The search must pass over the first two adapters and resume within the third on the
// next call.
TEST(LocalAddress, EnumerationSkipsUnusableAddressesAndWalksEveryAdapter) {
  TestNet net;
  net.fakeAdapters = true;
  net.adapters = {Adapter("eth0", {{0, 0, 0, 0}}), Adapter("none", {}),
                  Adapter("eth1", {{127, 0, 0, 1}, {10, 0, 0, 5}, {192, 168, 1, 7}})};
  TraceCapture trace({SOCKET});
  _tagSYSADRENUM e;
  ASSERT_EQ(OsdFindFirstLocalAddress(&e), SVC_OK);
  EXPECT_EQ(Text(e.address), "10.0.0.5:5120");
  ASSERT_EQ(OsdFindNextLocalAddress(&e), SVC_OK);
  EXPECT_EQ(Text(e.address), "192.168.1.7:5120");
  EXPECT_EQ(OsdFindNextLocalAddress(&e), SVC_END_OF_ENUM);
  // Asking again after the end is allowed and gives the same answer, which accounts for the second
  // closing trace in the expected list.
  EXPECT_EQ(OsdFindNextLocalAddress(&e), SVC_END_OF_ENUM);
  EXPECT_EQ(OsdFindLocalAddressClose(&e), SVC_OK);

  const std::vector<std::string> expected = {
      "Sock: Enumerating addresses on adapter eth0",
      "Sock: No more addresses found on adapter eth0",
      "Sock: Enumerating addresses on adapter none",
      "Sock: No more addresses found on adapter none",
      "Sock: Enumerating addresses on adapter eth1",
      "Sock: Found address 10.0.0.5:5120",
      "Sock: Found address 192.168.1.7:5120",
      "Sock: No more addresses found on adapter eth1",
      "Sock: No more adapters detected",
      "Sock: No more adapters detected",
  };
  EXPECT_EQ(trace.Texts(), expected);
}

TEST(LocalAddress, NothingUsableOrNoListGivesItsStatus) {
  const uint32_t liveBefore = SvcGetGlobalDataEx()->memoryLiveCount;
  TestNet net;
  net.fakeAdapters = true;
  _tagSYSADRENUM e;

  // The list itself is valid and merely holds nothing usable, so this is a normal end of the
  // enumeration and not a failure.
  net.adapters = {Adapter("lo", {{127, 0, 0, 1}})};
  EXPECT_EQ(OsdFindFirstLocalAddress(&e), SVC_END_OF_ENUM);
  // The enumeration is closed even after a find that returned no address; the live count at the
  // end of the test is checked with these closes in place.
  OsdFindLocalAddressClose(&e);

  // No adapters at all is a failure of the host's list, as a failed query.
  TraceCapture trace({SOCKET});
  // The host call itself still returns 0 here, so the 232 in the trace is supplied for the empty
  // list and does not come from the fake network.
  net.adapters.clear();
  EXPECT_EQ(OsdFindFirstLocalAddress(&e), SVC_OS_FAILURE);
  EXPECT_TRUE(trace.Contains("Sock: Unexpected os error 232 when getting adapter info"));
  OsdFindLocalAddressClose(&e);

  // The list is still empty, but now the host's own error is set and must be traced in place of
  // 232. Both cases end in the same status, so only the trace tells them apart.
  net.adapterError = 8;  // not enough memory
  EXPECT_EQ(OsdFindFirstLocalAddress(&e), SVC_OS_FAILURE);
  EXPECT_TRUE(trace.Contains("Sock: Unexpected os error 8 when getting adapter info"));
  EXPECT_TRUE(trace.Contains("Sock: Failed to get adapter info "));
  OsdFindLocalAddressClose(&e);
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, liveBefore);
}

}  // namespace
