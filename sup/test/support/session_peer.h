// A library started as an agent listening on a free loopback port, and a
// raw session peer that speaks the wire protocol byte by byte over a plain
// socket, so that a test can send exactly the packets it wants.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/thread/work_pool.h"
#include "support/free_port.h"
#include "support/library_machine.h"
#include "support/trace_capture.h"

// Waits (bounded) until the capture holds the text.
inline bool WaitForTrace(const TraceCapture& trace, const std::string& text, int ms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!trace.Contains(text)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline uint32_t SessionCount() {
  uint32_t count = 0;
  SvcGetResourceCountOfType(HANDLE_TYPE_SESSION, &count);
  return count;
}

// Waits (bounded) until no session is left.
inline bool WaitForNoSession(int ms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (SessionCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Ends every session (idle client sessions stay for reuse otherwise) and
// waits until they are gone. A session whose handshake was still running on
// its accept work item appears late, so the release repeats while waiting.
inline bool ReleaseAllSessions(int ms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::set<uint64_t> released;
  while (SessionCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (uint64_t handle = 0; SvcGetNextResource(HANDLE_TYPE_SESSION, &handle) == 0 && handle != 0;)
      if (released.insert(handle).second) SvcReleaseSession(0, handle);
    std::this_thread::yield();
  }
  return true;
}

// A suite on one library start with the Connection Manager, listening on
// a free port.
class AgentSuite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags =
      SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() { StartAgent(kFlags); }
  // The start with other steps too, and a library linked beside the
  // program first (null: none).
  static void StartAgent(uint32_t flags, const char* besideProgram = nullptr) {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    if (besideProgram)
      std::filesystem::create_symlink(besideProgram,
                                      LibraryMachine::root() / "C" / "App" / "win" / "x86_64" /
                                          std::filesystem::path(besideProgram).filename());
    startFlags() = flags;
    port() = FreeLoopbackPort();
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string portArg = "-configuration.port=" + std::to_string(port());
    std::string inactive = "-configuration.timeoutInactive=10000";
    std::string retry = "-configuration.sessionConnectRetry=0";
    // A lost socket ends the session at once; repair tests raise these.
    std::string serverWait = "-configuration.maxServerSessionRepairWait=0";
    std::string clientRounds = "-configuration.maxClientSessionRepairAttempt=0";
    char* argv[] = {&program[0],    &portArg[0],      &inactive[0], &retry[0],
                    &serverWait[0], &clientRounds[0], nullptr};
    ASSERT_EQ(SvcInitialize(flags, 6, argv), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(startFlags());
    LibraryMachine::Remove();
  }
  static uint32_t& startFlags() {
    static uint32_t value = 0;
    return value;
  }
  static uint32_t& port() {
    static uint32_t value = 0;
    return value;
  }
  static std::string Target() { return "127.0.0.1:" + std::to_string(port()); }

  // A connection to target; 0 (and a failure) when it cannot be had.
  static uint64_t Open(const std::string& target, const char* purpose = "Session test") {
    uint64_t conn = 0;
    EXPECT_EQ(SvcAllocateConnectionByString(target.c_str(), purpose, 0, &conn), SVC_OK);
    return conn;
  }
  // Releases the connection and waits until its release work is done.
  static void Close(uint64_t conn) {
    uint64_t work = 0;
    const uint32_t status = SvcReleaseConnectionDetached(conn, &work);
    EXPECT_EQ(status, SVC_OK);
    if (status == SVC_OK) SvcWaitForWorkToComplete(&work);
  }
};

// A listening socket on a free loopback port, for a session server written
// by hand; *address gets its address. -1 on failure.
inline int LoopbackListener(sockaddr_in* address) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  *address = {};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(*address);
  if (bind(listener, reinterpret_cast<sockaddr*>(address), sizeof(*address)) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(address), &n) != 0 ||
      listen(listener, 4) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// The client end of a session, written by hand.
class RawPeer {
 public:
  explicit RawPeer(uint32_t port, const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  // Takes over a connected socket (the accepted end of a listener).
  static RawPeer Adopt(int fd) { return RawPeer(fd, true); }
  RawPeer(RawPeer&& other) noexcept : fd_(other.fd_), connected_(other.connected_) {
    other.fd_ = -1;
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }

  bool Send(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length) {
      ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  // Exactly length bytes within ms; false on end, error or time-out.
  bool Recv(void* data, size_t length, int ms = 10000) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (length) {
      pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, ms) <= 0) return false;
      ssize_t n = recv(fd_, p, length, 0);
      if (n <= 0) return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  // True once the agent closed its end (anything still queued is read).
  bool WaitClosed(int ms = 10000) {
    uint8_t buffer[4096];
    for (;;) {
      pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, ms) <= 0) return false;
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return true;
    }
  }

  // The client handshake; with badValidation the reply text is wrong.
  // Returns the server's connect packet (empty on failure).
  // A repair names the session id of an earlier peer and sets packetFlags
  // 0x8 (the agent's own node id as the peer it believes it talks to).
  std::vector<uint8_t> Handshake(bool badValidation = false, const _tagGuid* repairOf = nullptr) {
    _tagSYSSESCONNECT connect = {};
    connect.type = SYS_PKT_SESSION_CONNECT_CLIENT;
    connect.commandLength = sizeof(connect);
    connect.connectCounter = 1;
    connect.connectTime = 1;
    connect.sessionHandle = 0x1234;
    connect.sessionId.word[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    connect.sessionId.word[1] = ++counter();
    if (repairOf) {
      connect.sessionId = *repairOf;
      connect.packetFlags = SYS_PKT_FLAG_REPAIR;
      connect.peerNodeId = SvcGetGlobalDataEx()->nodeId;
    }
    sessionId_ = connect.sessionId;
    connect.inactivityTimeout = 10000;
    connect.mode = SES_MODE_SECONDARY;
    connect.revision = SYS_API_REVISION;
    std::strcpy(connect.hostName, "rawpeer");
    if (!Send(&connect, sizeof(connect))) return {};
    _tagSYSCMD_HDR header;
    if (!Recv(&header, sizeof(header)) || header.type != SYS_PKT_SESSION_CONNECT_SERVER ||
        header.commandLength < sizeof(_tagSYSSESCONNECT) || header.commandLength > 65536)
      return {};
    std::vector<uint8_t> server(header.commandLength);
    std::memcpy(server.data(), &header, sizeof(header));
    if (!Recv(server.data() + sizeof(header), server.size() - sizeof(header))) return {};
    _tagSYSSESVALIDATE reply = {};
    reply.header[0] = SYS_PKT_CONNECT_VALIDATION;
    reply.header[4] = SES_VALIDATE_LENGTH;
    PrvComputeValidationText(server.data(), static_cast<uint32_t>(server.size()), reply.text);
    if (badValidation) reply.text[0] = reply.text[0] == 'A' ? 'B' : 'A';
    if (!Send(&reply, SES_VALIDATE_LENGTH)) return {};
    return server;
  }

  const _tagGuid& sessionId() const { return sessionId_; }

  // Repairs the agent's session of an earlier peer that presented id: the
  // handshake, our state (the receive slot alone, nothing accepted yet),
  // the agent's 2882, our ACK. The 2882 (empty on failure).
  std::vector<uint8_t> Repair(const _tagGuid& id) {
    if (Handshake(false, &id).empty()) return {};
    return FinishRepair(id);
  }
  // The state exchange after a repair handshake.
  std::vector<uint8_t> FinishRepair(const _tagGuid& id) {
    uint8_t state[84 + 44] = {};
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(state);
    h->type = SYS_PKT_SESSION_REPAIR_REQUEST;
    h->commandLength = sizeof(state);
    std::memcpy(state + 48, &id, sizeof(id));
    if (!Send(state, sizeof(state))) return {};
    _tagSYSCMD_HDR header;
    if (!Recv(&header, sizeof(header)) || header.type != SYS_PKT_SESSION_REPAIR_REPLY ||
        header.commandLength < 84 || header.commandLength > 65536)
      return {};
    std::vector<uint8_t> reply(header.commandLength);
    std::memcpy(reply.data(), &header, sizeof(header));
    if (!Recv(reply.data() + sizeof(header), reply.size() - sizeof(header))) return {};
    _tagSYSCMD_HDR ack = {};
    ack.type = SYS_PKT_ACK;
    ack.commandLength = 48;
    return Send(&ack, sizeof(ack)) ? reply : std::vector<uint8_t>();
  }

  // Opens a logical connection: CONNECT REQUEST, the agent's CONNECT
  // REPLY, then our ACK. Returns the agent's connection handle (low word),
  // 0 on failure. seq is advanced for each packet sent.
  uint32_t OpenConnection(uint32_t* seq, uint32_t time) {
    uint8_t request[SYS_CONNECT_PACKET] = {};
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(request);
    h->type = SYS_PKT_CONNECT_REQUEST;
    h->commandLength = SYS_CONNECT_PACKET;
    h->sequenceCounter = ++*seq;
    h->sequenceTime = time;
    const uint32_t mine = 0x777;
    std::memcpy(request + 48, &mine, 4);
    std::memcpy(request + 60, "raw", 3);
    if (!Send(request, sizeof(request))) return 0;
    uint8_t reply[SYS_CONNECT_PACKET];
    if (!Recv(reply, sizeof(reply))) return 0;
    const _tagSYSCMD_HDR* r = reinterpret_cast<const _tagSYSCMD_HDR*>(reply);
    if (r->type != SYS_PKT_CONNECT_REPLY || r->hRemoteConn != mine) return 0;
    uint32_t theirs = 0;
    std::memcpy(&theirs, reply + 48, 4);
    _tagSYSCMD_HDR ack = {};
    ack.type = SYS_PKT_ACK;
    ack.commandLength = 48;
    ack.hRemoteConn = theirs;
    ack.sequenceCounter = ++*seq;
    ack.sequenceTime = time;
    return Send(&ack, sizeof(ack)) ? theirs : 0;
  }

 private:
  RawPeer(int fd, bool) : fd_(fd), connected_(fd >= 0) {}
  static constexpr uint32_t SYS_CONNECT_PACKET = 91;
  static uint32_t& counter() {
    static uint32_t value = 0;
    return value;
  }
  int fd_ = -1;
  bool connected_ = false;
  _tagGuid sessionId_ = {};
};
