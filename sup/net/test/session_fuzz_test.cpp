// 10000 random and mutated packets against a live listener: before the
// handshake, in place of it, and inside sessions. The agent must neither
// crash nor keep anything, and a well-formed peer must still get served.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sup/codec/crc.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/thread/work_pool.h"
#include "support/session_peer.h"
#include "support/tracked_blocks.h"

namespace {
// Tracked blocks of the session layer (sessions, connections, their
// buffers, slots and compression contexts) by description.
std::map<std::string, int> SessionBlocks() {
  static const char* const kPrefixes[] = {"Ses: ",          "Conn: ", "Sup: Connection",
                                          "Sup: IO Buffer", "Sock: ", "Sup: Compress"};
  std::map<std::string, int> blocks;
  for (const std::string& text : TrackedBlockDescriptions())
    for (const char* prefix : kPrefixes)
      if (text.compare(0, std::strlen(prefix), prefix) == 0) blocks[text]++;
  return blocks;
}

constexpr int kPackets = 10000;
constexpr uint32_t kTypes[] = {0,    1,    2872, 2873, 2874, 2875, 2876, 2877,      2878,
                               2879, 2880, 2881, 2882, 2883, 2884, 2885, 0xFFFFFFFF};

class SessionFuzzTest : public AgentSuite {
 protected:
  // Waits (bounded) until the session layer holds what it held before.
  static bool WaitForBlocks(const std::map<std::string, int>& expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (SessionBlocks() != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::mt19937 random_{20261217};

  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  uint32_t Length() {
    switch (Pick(8)) {
      case 0:
        return Pick(48);  // below the header
      case 1:
        return PrvGetMaxCommandLength() + 1 + Pick(1000);
      case 2:
        return 0xFFFFFFFF - Pick(16);
      default:
        return 48 + Pick(600);
    }
  }

  // One packet: a header with mutated fields and some data, possibly cut.
  std::vector<uint8_t> Packet(uint32_t conn, uint32_t* seq) {
    const uint32_t claimed = Length();
    const uint32_t data = claimed >= 48 && claimed < 1000 ? claimed - 48 : Pick(64);
    std::vector<uint8_t> bytes(48 + data);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
    _tagSYSCMD_HDR* h = reinterpret_cast<_tagSYSCMD_HDR*>(bytes.data());
    h->type = kTypes[Pick(sizeof(kTypes) / sizeof(kTypes[0]))];
    h->commandLength = claimed;
    h->packetFlags = Pick(4) == 0 ? static_cast<uint32_t>(random_()) : 0;
    h->hRemoteConn = Pick(3) ? conn : static_cast<uint32_t>(random_());
    if (Pick(4)) {
      h->sequenceCounter = ++*seq;
      h->sequenceTime = 1000;
    }
    h->headerChecksum = Pick(3) ? 0 : Pick(2) ? SvcCrc(h, 40) : static_cast<uint32_t>(random_());
    h->dataChecksum = Pick(3) ? 0 : static_cast<uint32_t>(random_());
    if (Pick(6) == 0) bytes.resize(Pick(48));  // a truncated header
    return bytes;
  }
};

TEST_F(SessionFuzzTest, RandomPacketsLeaveTheAgentServing) {
  ASSERT_TRUE(ReleaseAllSessions());
  // A first session makes the handle tables' buckets and pool threads,
  // which stay; the count is taken after it.
  uint64_t conn = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "Fuzz warm-up", 0, &conn), SVC_OK);
  uint64_t work = 0;
  ASSERT_EQ(SvcReleaseConnectionDetached(conn, &work), SVC_OK);
  SvcWaitForWorkToComplete(&work);
  ASSERT_TRUE(ReleaseAllSessions());
  const std::map<std::string, int> before = SessionBlocks();

  int sent = 0;
  while (sent < kPackets) {
    RawPeer peer(port());
    ASSERT_TRUE(peer.connected());
    const uint32_t mode = Pick(4);
    if (mode == 0) {
      // Garbage where the connect packet belongs.
      uint32_t seq = 0;
      std::vector<uint8_t> bytes = Packet(0, &seq);
      peer.Send(bytes.data(), bytes.size());
      ++sent;
      continue;
    }
    if (mode == 1) {
      // A connect packet with a mutated length or cut short.
      _tagSYSSESCONNECT connect = {};
      connect.type = SYS_PKT_SESSION_CONNECT_CLIENT;
      connect.commandLength = Length();
      connect.sessionId.word[0] = static_cast<uint32_t>(random_());
      peer.Send(&connect, Pick(2) ? sizeof(connect) : Pick(sizeof(connect)));
      ++sent;
      continue;
    }
    if (peer.Handshake().empty()) continue;
    uint32_t seq = 1;
    const uint32_t agentConn = peer.OpenConnection(&seq, 1000);
    for (int i = 0; i < 40 && sent < kPackets; ++i, ++sent) {
      std::vector<uint8_t> bytes = Packet(agentConn, &seq);
      if (!peer.Send(bytes.data(), bytes.size())) break;
    }
  }

  // A well-formed peer is still served.
  ASSERT_EQ(SvcAllocateConnectionByString(Target().c_str(), "Fuzz check", 0, &conn), SVC_OK);
  _tagSYSCMD_HDR* packet = nullptr;
  ASSERT_EQ(SvcAllocateCommand(conn, 0x30000000, 1, 49, &packet), SVC_OK);
  EXPECT_EQ(SvcSubmitRequest(conn, &packet), SVC_SERVICE_NOT_REGISTERED);
  EXPECT_EQ(packet->type, uint32_t(SYS_PKT_COMMAND_REPLY));
  SvcReleaseCommand(conn);
  ASSERT_EQ(SvcReleaseConnectionDetached(conn, &work), SVC_OK);
  SvcWaitForWorkToComplete(&work);
  ASSERT_TRUE(ReleaseAllSessions());

  // Nothing the peers caused stays behind once the work items are done.
  EXPECT_TRUE(WaitForBlocks(before));
  uint32_t connections = 1;
  SvcGetResourceCountOfType(HANDLE_TYPE_CONNECTION, &connections);
  EXPECT_EQ(connections, 0u);
  EXPECT_EQ(SessionBlocks(), before);
}

}  // namespace
