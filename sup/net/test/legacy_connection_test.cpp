// Connections to a peer of the older protocol, scripted by hand on a
// loopback listener: the session attempt is hung up, the connection falls
// back to the 20-byte protocol and its commands are translated.
#include "sup/net/legacy_connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "sup++/core/y_error.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/y_node_info.h"
#include "sup++/service/y_session_info.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/net/address_text.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "support/session_peer.h"

namespace {

// Plays an older peer on a thread of its own and drives the library's client against it. StartPeer
// comes first because it fills the address Connect dials; its thread takes one connection for the
// session attempt and a second for the legacy one, then hands that to the test's script. Request
// sends one command and copies the reply's data, while ReadRequest and Reply work on the 20-byte
// headers at the other end. Scripts finish by waiting for the client to close, so a test closes
// its connection before the thread is joined.
constexpr uint32_t kService = 0x30000000;

// The peer's side of one legacy connection after the connect exchange.
using Script = std::function<void(RawPeer&)>;

class LegacyConnectionTest : public AgentSuite {
 protected:
  void TearDown() override {
    // Undoes the shorter timeout one of the tests sets in the process-wide data.
    SvcGetGlobalDataEx()->connectTimeout = 10000;
    // The thread uses the listener, so it is joined before the socket is closed. A std::thread
    // destroyed while still joinable would end the process.
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) close(listener_);
  }

  // Serves the session attempt (hung up at once) and then the legacy
  // connect, answered with answerType, then runs the script.
  void StartPeer(uint16_t answerType, Script script) {
    listener_ = LoopbackListener(&address_);
    ASSERT_GE(listener_, 0);
    server_ = std::thread([this, answerType, script] {
      // Closing the first connection unanswered is what makes the client fall back to the legacy
      // protocol.
      close(accept(listener_, nullptr, nullptr));
      RawPeer peer = RawPeer::Adopt(accept(listener_, nullptr, nullptr));
      _tagSYSLEGACYCONNECT connect = {};
      if (!peer.Recv(&connect, sizeof(connect))) return;
      // Kept before the same struct is turned into the answer. Connect returns after that answer,
      // so the test then reads a finished copy.
      connect_ = connect;
      connect.header.type = answerType;
      // The revision the test later gets back from SvcGetApiRevision.
      connect.header.commandId = 258;
      connect.connection = 0x77;
      std::strcpy(connect.nodeName, "oldpeer");
      if (!peer.Send(&connect, sizeof(connect))) return;
      // A refused connect has to be closed by the client. The script is not called here, which
      // lets the refusal test pass a null one.
      if (answerType != SYS_LEGACY_CONNECT_REPLY) {
        closedAfterRefusal_ = peer.WaitClosed();
        return;
      }
      script(peer);
    });
  }

  uint32_t Connect(uint64_t* conn) {
    const std::string text = "127.0.0.1:" + std::to_string(ntohs(address_.sin_port));
    _tagSYSCONNECT connect;
    EXPECT_EQ(SvcGetConnectFromString(text.c_str(), &connect), SVC_OK);
    return SvcAllocateConnection(&connect, "Legacy test", SYS_ALLOC_LEGACY, conn);
  }

  // One request of data; the reply's data into *back.
  static uint32_t Request(uint64_t conn, const std::vector<uint8_t>& data,
                          std::vector<uint8_t>* back, uint32_t* length) {
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status =
        SvcAllocateCommand(conn, kService, 9, 48 + static_cast<uint32_t>(data.size()), &packet);
    if (status != SVC_OK) return status;
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!data.empty())
      std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, data.data(), data.size());
    // The packet goes in by address and holds the reply afterwards, so length and data are read
    // through it. The length is reported for a failing status too.
    status = SvcSubmitRequest(conn, &packet);
    *length = packet->commandLength;
    if (status == SVC_OK) {
      EXPECT_EQ(packet->type, uint32_t(SYS_PKT_COMMAND_REPLY));
      EXPECT_EQ(packet->serviceId, kService);
      back->assign(reinterpret_cast<uint8_t*>(packet) + 48,
                   reinterpret_cast<uint8_t*>(packet) + packet->commandLength);
    }
    // Comes after the copy into back, since the reply's bytes belong to the command being
    // released.
    SvcReleaseCommand(conn);
    return status;
  }

  // Reads one request as the peer sees it.
  static bool ReadRequest(RawPeer& peer, _tagSYSLEGACYHDR* header, std::vector<uint8_t>* data) {
    // A length under 20 would wrap in the subtraction below and ask for a huge vector.
    if (!peer.Recv(header, sizeof(*header)) || header->length < 20) return false;
    // The length counts the header: 24 means 4 bytes of data.
    data->resize(header->length - 20);
    return data->empty() || peer.Recv(data->data(), data->size());
  }

  static bool Reply(RawPeer& peer, uint32_t length, uint32_t ccode,
                    const std::vector<uint8_t>& data = {}, uint16_t type = SYS_LEGACY_REPLY) {
    // The length is the caller's claim and is not taken from data, so a test can send one that is
    // wrong.
    _tagSYSLEGACYHDR reply = {type, 0, kService, 9, length, ccode};
    return peer.Send(&reply, sizeof(reply)) &&
           (data.empty() || peer.Send(data.data(), data.size()));
  }

  int listener_ = -1;
  sockaddr_in address_ = {};
  std::thread server_;
  _tagSYSLEGACYCONNECT connect_ = {};
  bool closedAfterRefusal_ = false;
};

TEST_F(LegacyConnectionTest, ConnectAnsweredWithAnotherTypeIsRefusedAndClosed) {
  StartPeer(SYS_LEGACY_CONNECT, nullptr);
  uint64_t conn = 0;
  EXPECT_EQ(Connect(&conn), SVC_NOT_INITIALISED);
  EXPECT_EQ(conn, 0u);
  // The thread writes closedAfterRefusal_ after sending its answer, so only the join makes the
  // value ready to read.
  server_.join();
  EXPECT_TRUE(closedAfterRefusal_);
}

TEST_F(LegacyConnectionTest, RequestsTravelTranslatedAndEmptyReplyIsA48BytePacket) {
  TraceCapture trace({SESSION});
  _tagSYSLEGACYHDR seen = {};
  std::vector<uint8_t> seenData;
  StartPeer(SYS_LEGACY_CONNECT_REPLY, [&](RawPeer& peer) {
    if (!ReadRequest(peer, &seen, &seenData)) return;
    // 20 + 3 bytes on the wire reach the caller as a 48 + 3 = 51 byte packet.
    Reply(peer, 23, 0, {7, 8, 9});
    _tagSYSLEGACYHDR second;
    std::vector<uint8_t> data;
    // A header with no data; its ccode becomes the status of the request.
    if (ReadRequest(peer, &second, &data)) Reply(peer, 20, 2874);
    peer.WaitClosed();
  });
  uint64_t conn = 0;
  ASSERT_EQ(Connect(&conn), SVC_OK);
  EXPECT_EQ(connect_.header.type, SYS_LEGACY_CONNECT);
  EXPECT_EQ(connect_.header.connectMark, 4);
  EXPECT_EQ(connect_.header.commandId, uint32_t(SYS_API_REVISION));
  EXPECT_EQ(connect_.header.length, 138u);
  // The connect packet carries the lower 32 bits of the client's handle.
  EXPECT_EQ(connect_.connection, static_cast<uint32_t>(conn));
  EXPECT_STREQ(connect_.purpose, "Legacy test");
  uint32_t revision = 0;
  ASSERT_EQ(SvcGetApiRevision(conn, &revision), SVC_OK);
  EXPECT_EQ(revision, 258u) << "the legacy flag takes any revision";
  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint64_t session = 1;
  SvcGetConnectionSession(conn, &session);
  EXPECT_EQ(session, 0u);
  EXPECT_TRUE(trace.Contains("SesLegacy: Allocated legacy connection to host: oldpeer"));

  std::vector<uint8_t> back;
  uint32_t length = 0;
  EXPECT_EQ(Request(conn, {1, 2, 3, 4}, &back, &length), SVC_OK);
  EXPECT_EQ(seen.type, SYS_LEGACY_REQUEST);
  EXPECT_EQ(seen.serviceId, kService);
  EXPECT_EQ(seen.commandId, 9u);
  EXPECT_EQ(seen.length, 24u);
  EXPECT_EQ(seenData, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(back, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(length, 51u);

  EXPECT_EQ(Request(conn, {}, &back, &length), 2874u) << "the reply's ccode";
  EXPECT_EQ(length, 48u);
  Close(conn);
}

TEST_F(LegacyConnectionTest, SlowPeerGetsKeepAlivesEveryConnectTimeout) {
  // Lowered before the connection is made, so that two keep-alives take a fraction of a second.
  SvcGetGlobalDataEx()->connectTimeout = 200;
  std::vector<_tagSYSLEGACYHDR> keepAlives;
  StartPeer(SYS_LEGACY_CONNECT_REPLY, [&](RawPeer& peer) {
    _tagSYSLEGACYHDR request;
    std::vector<uint8_t> data;
    if (!ReadRequest(peer, &request, &data)) return;
    for (int i = 0; i < 2; ++i) {
      _tagSYSLEGACYHDR header;
      // Reads 20 bytes although the keep-alive's length field says 48. Were more bytes sent, the
      // second header would be read out of step and fail the checks below.
      if (!peer.Recv(&header, sizeof(header))) return;
      keepAlives.push_back(header);
    }
    // Answered after both keep-alives are stored, so the vector is complete when the request
    // returns.
    Reply(peer, 21, 0, {5});
    peer.WaitClosed();
  });
  uint64_t conn = 0;
  ASSERT_EQ(Connect(&conn), SVC_OK);
  std::vector<uint8_t> back;
  uint32_t length = 0;
  EXPECT_EQ(Request(conn, {1}, &back, &length), SVC_OK);
  EXPECT_EQ(back, (std::vector<uint8_t>{5}));
  ASSERT_EQ(keepAlives.size(), 2u);
  for (const _tagSYSLEGACYHDR& h : keepAlives) {
    EXPECT_EQ(h.type, SYS_LEGACY_KEEP_ALIVE);
    EXPECT_EQ(h.length, 48u);
  }
  Close(conn);
}

TEST_F(LegacyConnectionTest, ReplyOfAnotherTypeOrLengthOutsideTheLimitsEndsTheCommandWith55) {
  struct Case {
    uint16_t type;
    uint32_t length;
  };
  // Translation swaps the 20-byte header for one of 48 and adds 28 bytes, so a length of limit -
  // 27 becomes limit + 1.
  const uint32_t tooLong = PrvGetMaxCommandLength() - 27;  // one byte over the limit as a packet
  // 19 is shorter than the header itself, and the last case has a valid length, so its type alone
  // is at fault.
  for (const Case bad : {Case{SYS_LEGACY_REPLY, 19}, Case{SYS_LEGACY_REPLY, tooLong},
                         Case{SYS_LEGACY_REQUEST, 20}}) {
    SCOPED_TRACE(std::to_string(bad.type) + " " + std::to_string(bad.length));
    // Assigning a new thread to server_ while the old one is joinable would end the process. The
    // join returns because the round before closed its connection.
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) close(listener_);
    StartPeer(SYS_LEGACY_CONNECT_REPLY, [&](RawPeer& peer) {
      _tagSYSLEGACYHDR request;
      std::vector<uint8_t> data;
      if (ReadRequest(peer, &request, &data)) Reply(peer, bad.length, 0, {}, bad.type);
      peer.WaitClosed();
    });
    uint64_t conn = 0;
    ASSERT_EQ(Connect(&conn), SVC_OK);
    std::vector<uint8_t> back;
    uint32_t length = 0;
    EXPECT_EQ(Request(conn, {1}, &back, &length), SVC_UNEXPECTED_PACKET);
    // The peer reads no second request, so this status has to come from the client's own closed
    // connection.
    EXPECT_EQ(Request(conn, {1}, &back, &length), SVC_CONNECTION_CLOSED)
        << "a stream out of step is closed";
    Close(conn);
  }
}

// The node and session information of a peer whose support service serves
// neither command: not in disaster-recovery mode, and no sessions.
TEST_F(LegacyConnectionTest, APeerAnswering3IsNotInDrModeAndListsNoSessions) {
  StartPeer(SYS_LEGACY_CONNECT_REPLY, [&](RawPeer& peer) {
    // Two answers cover the test, one for the DR question and one for the list of sessions.
    for (int i = 0; i < 2; ++i) {
      _tagSYSLEGACYHDR request;
      std::vector<uint8_t> data;
      if (ReadRequest(peer, &request, &data)) Reply(peer, 20, SVC_NOT_INITIALISED);
    }
    peer.WaitClosed();
  });
  uint64_t conn = 0;
  ASSERT_EQ(Connect(&conn), SVC_OK);
  TQ::YNodeInfo node{TQ::YConnection(conn)};
  EXPECT_FALSE(node.IsInDrMode());
  const TQ::YSessionInfo sessions{TQ::YConnection(conn)};
  EXPECT_EQ(sessions.GetSessionCount(), 0u);
  try {
    // Has to throw, because the list is empty and index 0 is already past its end.
    sessions.GetSessionHostName(0);
    ADD_FAILURE() << "no session 0";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), uint32_t(SVC_BAD_ARGUMENT));
  }
  Close(conn);
}

}  // namespace
