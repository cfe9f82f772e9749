// Commands on a connection: the header and buffer SvcAllocateCommand
// prepares, the command lock held until the command is released, dead and
// bad connections, the length limit, the buffer exchange functions, and the
// in-place compression of a packet's data.
#include "sup/net/connection_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "sup/codec/compress_context.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/command_compress.h"
#include "sup/net/connection_manager.h"
#include "sup/thread/thread.h"
#include "support/handle_runtime.h"
#include "support/trace_capture.h"

namespace {

// Gives each test one live connection in conn_ and checks afterwards that the test left no memory
// blocks behind. The block count is compared after conn_ is released, so it has to match a count
// taken while no connection existed.
class ConnectionBufferTest : public HandleRuntimeTest {
 protected:
  ConnectionBufferTest() : HandleRuntimeTest(HANDLE_TYPE_CONNECTION) {}
  void SetUp() override {
    HandleRuntimeTest::SetUp();
    // The first connection also makes the handle tables' buckets, which stay.
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), SVC_OK);
    ASSERT_EQ(SvcReleaseConnection(conn_), SVC_OK);
    // Read between the two allocations: before the first, the buckets would be missing from the
    // count, and after the second, the connection's own blocks would be in it. Either way the
    // comparison in TearDown would fail.
    live_ = SvcGetGlobalDataEx()->memoryLiveCount;
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), SVC_OK);
  }
  void TearDown() override {
    if (conn_) EXPECT_EQ(SvcReleaseConnection(conn_), SVC_OK);
    // The limit lives in the global record and would carry over to the next test; 0 selects the
    // built-in maximum.
    SvcGetGlobalDataEx()->maxCommandLength = 0;
    EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, live_) << "a test left blocks behind";
    HandleRuntimeTest::TearDown();
  }
  // The query does not count itself, so a connection that nobody holds gives 0.
  uint32_t Pins() {
    uint32_t count = 0;
    SvcGetResourceReferenceCount(HANDLE_TYPE_CONNECTION, conn_, &count);
    return count;
  }
  // The lock's handle is copied out before the pointer is put back, because con must not be used
  // after that. The get and put are paired, so the helper leaves no pin that would disturb Pins().
  uint64_t CommandLock() {
    _tagSYSCON* con = nullptr;
    SvcGetPointer(HANDLE_TYPE_CONNECTION, conn_, &con);
    uint64_t lock = con->commandLock;
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn_, &con);
    return lock;
  }

  uint64_t conn_ = 0;
  uint32_t live_ = 0;
};

TEST_F(ConnectionBufferTest, AllocateCommandWritesTheHeaderAndHoldsTheLock) {
  _tagSYSCMD_HDR* packet = nullptr;
  _tagSYSIO* buffer = nullptr;
  ASSERT_EQ(SvcGetConnectionIOBuffer(conn_, &buffer), SVC_OK);
  // Marks the 48 header bytes before the command is allocated, so that fields the allocation
  // writes can be told from those it leaves. This works because the small command is prepared in
  // the same buffer.
  memset(SvcIOBufferPacket(buffer), 0xEE, 48);
  ASSERT_EQ(SvcAllocateCommand(conn_, 0x30000000, 5, 10, &packet), SVC_OK);
  EXPECT_EQ(packet->type, 2873u);
  EXPECT_EQ(packet->packetFlags, 0u);
  EXPECT_EQ(packet->serviceId, 0x30000000u);
  EXPECT_EQ(packet->commandId, 5u);
  // The request was for 10 bytes, but a length below the header size is raised to 48.
  EXPECT_EQ(packet->commandLength, 48u);
  EXPECT_EQ(packet->ccode, 0u);
  EXPECT_EQ(packet->hRemoteConn, 0xEEEEEEEEu) << "fields the header helper does not own stay";
  uint32_t capacity = 0;
  _tagSYSCMD_HDR* same = nullptr;
  ASSERT_EQ(SvcGetConnectionBuffer(conn_, &capacity, &same), SVC_OK);
  EXPECT_EQ(capacity, 16432u);
  EXPECT_EQ(same, packet);
  uint32_t block = 0;
  ASSERT_EQ(SvcGetConnectionBufferLength(conn_, &block), SVC_OK);
  // The block is 16 bytes larger than the capacity, 16448 against 16432, so the two queries are
  // not interchangeable.
  EXPECT_EQ(block, 16448u);

  // The command lock and one pin are held until the command is released.
  EXPECT_EQ(Pins(), 1u);
  EXPECT_NE(DbgIsSemLockedByMe(CommandLock()), 0u);
  std::atomic<bool> entered{false};
  std::mutex m;
  std::condition_variable cv;
  // This thread has to wait in SvcLockConnection until the main thread releases the command;
  // entered records that it got through.
  std::thread other([&] {
    ASSERT_EQ(SvcLockConnection(conn_), SVC_OK);
    entered = true;
    SvcUnlockConnection(conn_);
    // Taking m before notifying keeps the wake-up from being lost. The waiter tests entered while
    // holding m, so it either sees true or is already waiting when the notification comes.
    std::lock_guard<std::mutex> lock(m);
    cv.notify_all();
  });
  // The other thread cannot enter while the command runs.
  for (int i = 0; i < 100; ++i) {
    // Looks repeatedly, because the other thread may reach the lock only after some rounds.
    EXPECT_FALSE(entered.load());
    SvcDispatch();
  }
  ASSERT_EQ(SvcReleaseCommand(conn_), SVC_OK);
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered.load(); }));
  }
  other.join();
  // entered is set before the other thread unlocks, so only the join ensures that its pin is gone.
  EXPECT_EQ(Pins(), 0u);
}

TEST_F(ConnectionBufferTest, LockIsRecursiveAndOnlyTheOwnerUnlocks) {
  ASSERT_EQ(SvcLockConnection(conn_), SVC_OK);
  _tagSYSCMD_HDR* packet = nullptr;
  ASSERT_EQ(SvcAllocateCommand(conn_, 1, 2, 60, &packet), SVC_OK);
  // One pin comes from the explicit lock and one from the command. Releasing the command gives
  // back one of each, so the connection stays locked by this thread.
  EXPECT_EQ(Pins(), 2u);
  ASSERT_EQ(SvcReleaseCommand(conn_), SVC_OK);
  uint32_t status = 0;
  // The thread is joined at once, so status can be read without further synchronisation. It does
  // not own the lock, so its unlock has to be refused.
  std::thread([&] { status = SvcUnlockConnection(conn_); }).join();
  EXPECT_EQ(status, SVC_NOT_INITIALISED);
  EXPECT_EQ(Pins(), 1u) << "a failed unlock keeps the owner's pin";
  ASSERT_EQ(SvcUnlockConnection(conn_), SVC_OK);
  EXPECT_EQ(Pins(), 0u);
}

TEST_F(ConnectionBufferTest, DeadAndBadConnectionsGive43WithNothingHeld) {
  _tagSYSCMD_HDR* packet = nullptr;
  const uint64_t stale = conn_ + 1;
  EXPECT_EQ(SvcAllocateCommand(stale, 1, 1, 48, &packet), SVC_CONNECTION_INVALID);
  _tagSYSIO* buffer = nullptr;
  EXPECT_EQ(SvcGetConnectionIOBuffer(stale, &buffer), SVC_CONNECTION_INVALID);
  EXPECT_EQ(SvcLockConnection(stale), SVC_CONNECTION_INVALID);
  EXPECT_EQ(SvcUnlockConnection(stale), SVC_CONNECTION_INVALID);

  // A dead connection still exists: its lock can be read and its release succeeds, but new
  // commands are refused without leaving a pin or the lock behind.
  ASSERT_EQ(SvcMarkConnectionDead(conn_), SVC_OK);
  EXPECT_EQ(SvcIsConnectionDead(conn_), SVC_CONNECTION_INVALID);
  EXPECT_EQ(SvcAllocateCommand(conn_, 1, 1, 48, &packet), SVC_CONNECTION_INVALID);
  EXPECT_EQ(Pins(), 0u);
  EXPECT_EQ(DbgIsSemLockedByMe(CommandLock()), 0u);

  ASSERT_EQ(SvcReleaseConnection(conn_), SVC_OK);
  EXPECT_EQ(SvcReleaseConnection(conn_), SVC_CONNECTION_INVALID);
  // Keeps TearDown from releasing the connection again, which would fail with the same code as the
  // second release above.
  conn_ = 0;
}

TEST_F(ConnectionBufferTest, LengthsAboveTheConfiguredMaximumAreRefusedBeforeSizing) {
  SvcGetGlobalDataEx()->maxCommandLength = 100000;
  TraceCapture trace({CRITICAL});
  _tagSYSCMD_HDR* packet = nullptr;
  EXPECT_EQ(SvcAllocateCommand(conn_, 1, 1, 100001, &packet), SVC_BAD_ARGUMENT);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(Pins(), 0u);
  EXPECT_TRUE(
      trace.Contains("Ses: Command length 100001 refused, it must lie within 48 and 100000"));

  ASSERT_EQ(SvcAllocateCommand(conn_, 1, 1, 100000, &packet), SVC_OK);
  uint32_t capacity = 0;
  SvcGetConnectionBuffer(conn_, &capacity, nullptr);
  // The limit is inclusive: 100000 is accepted and gets exactly that capacity, while 100001 was
  // refused with the packet pointer still null.
  EXPECT_EQ(capacity, 100000u);
  // A handler asked by a peer for more room than allowed is refused too.
  _tagSYSCMD_HDR* moved = packet;
  // The length is close to the 32-bit limit: adding a 48-byte header would wrap it to 32. It
  // therefore has to be refused before any size is computed from it, and the caller's packet
  // pointer stays valid.
  EXPECT_EQ(SvcResizeConnectionBuffer(conn_, 0, 0xFFFFFFF0u, &moved), SVC_BAD_ARGUMENT);
  EXPECT_EQ(moved, packet);
  EXPECT_EQ(SvcSetCommandLength(packet, 100001), SVC_BAD_ARGUMENT);
  EXPECT_EQ(packet->commandLength, 100000u);
  // Setting a length that is too short raises it to 48, whereas one that is too long is refused
  // and leaves the old length in place.
  EXPECT_EQ(SvcSetCommandLength(packet, 3), SVC_OK);
  EXPECT_EQ(packet->commandLength, 48u);
  ASSERT_EQ(SvcReleaseCommand(conn_), SVC_OK);

  // The check itself does not round up: 47 is refused here, although the setter above accepts 3.
  EXPECT_EQ(PrvCheckCommandLength(47), SVC_BAD_ARGUMENT);
  EXPECT_EQ(PrvCheckCommandLength(48), SVC_OK);
  SvcGetGlobalDataEx()->maxCommandLength = 0;
  // A configured value of 0 means the built-in maximum of 64 * 1024 * 1024 = 67108864 bytes, which
  // is itself still allowed.
  EXPECT_EQ(PrvGetMaxCommandLength(), 67108864u);
  EXPECT_EQ(PrvCheckCommandLength(67108864), SVC_OK);
  EXPECT_EQ(PrvCheckCommandLength(67108865), SVC_BAD_ARGUMENT);
}

TEST_F(ConnectionBufferTest, MaximumComesFromTheConfiguration) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  struct Row {
    const char* commandLine;
    uint32_t max;
    bool traced;
  };
  // 48 is the smallest value accepted. The row with 47 follows the one with 48, so its expected
  // 67108864 shows that a bad value restores the built-in maximum and does not keep the previous
  // setting.
  const Row rows[] = {
      {"prog", 67108864, false},
      {"prog -configuration.maxCommandLength=100000", 100000, false},
      {"prog -configuration.maxCommandLength=48", 48, false},
      {"prog -configuration.maxCommandLength=47", 67108864, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commandLine);
    TraceCapture trace({CRITICAL});
    strcpy(glb->commandLine, row.commandLine);
    ASSERT_EQ(PrvReadCommandSettings(0), SVC_OK);
    EXPECT_EQ(PrvGetMaxCommandLength(), row.max);
    EXPECT_EQ(trace.Contains("Sup: Bad value for configuration key maxCommandLength: 47"),
              row.traced);
  }
  // The command line is global too, and its option would reach later tests that read settings.
  glb->commandLine[0] = 0;
}

TEST_F(ConnectionBufferTest, ResizeKeepsThePacketAndMayMoveIt) {
  _tagSYSCMD_HDR* packet = nullptr;
  ASSERT_EQ(SvcAllocateCommand(conn_, 7, 8, 60, &packet), SVC_OK);
  memcpy(packet + 1, "data", 4);
  // Growing from 60 to 50000 bytes may move the packet, so it is passed by address and updated.
  // Pointers into the old packet must not be used afterwards.
  ASSERT_EQ(SvcResizeConnectionBufferAndSetCommandLength_Trace(__FILE__, __LINE__, conn_, 0, 50000,
                                                               &packet),
            SVC_OK);
  EXPECT_EQ(packet->commandLength, 50000u);
  EXPECT_EQ(packet->serviceId, 7u);
  EXPECT_EQ(memcmp(packet + 1, "data", 4), 0);
  _tagSYSCMD_HDR* current = nullptr;
  SvcGetConnectionBuffer(conn_, nullptr, &current);
  // The connection and the caller have to agree on the packet's new place.
  EXPECT_EQ(current, packet);
  ASSERT_EQ(SvcReleaseCommand(conn_), SVC_OK);
}

TEST_F(ConnectionBufferTest, SwitchAndSetExchangeTheRequestBuffer) {
  _tagSYSCMD_HDR* packet = nullptr;
  ASSERT_EQ(SvcAllocateCommand(conn_, 0x33040404, 3, 121, &packet), SVC_OK);
  _tagSYSIO* mine = nullptr;
  ASSERT_EQ(SvcAllocateIOBuffer(0, 0, &mine), SVC_OK);
  TraceCapture trace({IOBUFF});

  struct Row {
    uint32_t copyHeader;
    uint32_t expectedService;
  };
  for (const Row& row : {Row{0, 0}, Row{1, 0x33040404}}) {
    // Cleared in each round so that the service id shows whether the header was copied: 0 without
    // the copy, 0x33040404 with it.
    memset(SvcIOBufferPacket(mine), 0, 48);
    _tagSYSIO* previous = nullptr;
    ASSERT_EQ(SvcSwitchConnectionIOBufferEx_Trace(__FILE__, __LINE__, conn_, row.copyHeader, mine,
                                                  &previous),
              SVC_OK);
    EXPECT_EQ(SvcIOBufferPacket(mine)->serviceId, row.expectedService);
    _tagSYSIO* now = nullptr;
    SvcGetConnectionIOBuffer(conn_, &now);
    EXPECT_EQ(now, mine);
    // Put the old one back with the plain set.
    ASSERT_EQ(SvcSetConnectionIOBuffer(conn_, previous), SVC_OK);
  }
  EXPECT_TRUE(trace.Contains("Switched to"));
  EXPECT_TRUE(trace.Contains("Replaced to"));

  void* notBuffer = nullptr;
  // A valid memory block that is no I/O buffer: both functions have to recognise this from the
  // block itself and refuse it.
  ASSERT_EQ(SvcAllocateMemory(64, 0, "not a buffer", &notBuffer), SVC_OK);
  _tagSYSIO* previous = nullptr;
  EXPECT_EQ(SvcSetConnectionIOBuffer(conn_, static_cast<_tagSYSIO*>(notBuffer)), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcSwitchConnectionIOBuffer(conn_, static_cast<_tagSYSIO*>(notBuffer), &previous),
            SVC_BAD_ARGUMENT);
  // Here the buffer is good and the connection handle is wrong. The refusal leaves mine with the
  // test.
  EXPECT_EQ(SvcSetConnectionIOBuffer(conn_ + 1, mine), SVC_CONNECTION_INVALID);
  SvcReleaseMemory(notBuffer);
  SvcReleaseIOBuffer(mine);
  ASSERT_EQ(SvcReleaseCommand(conn_), SVC_OK);
}

// Holds one packet with 40000 data bytes in a repeating nine-byte pattern, which compresses well.
// Compression and decompression take the address of buffer_ and may replace it, so tests fetch the
// packet through Packet() each time and keep no pointer across those calls.
class CommandCompressTest : public HandleRuntimeTest {
 protected:
  CommandCompressTest() : HandleRuntimeTest(HANDLE_TYPE_COMPRESS) {}
  void SetUp() override {
    HandleRuntimeTest::SetUp();
    ASSERT_EQ(SvcAllocateCompressionContextEx(&handle_, &context_), SVC_OK);
    ASSERT_EQ(SvcAllocateIOBuffer(0, 48 + kData, &buffer_), SVC_OK);
    _tagSYSCMD_HDR* packet = SvcIOBufferPacket(buffer_);
    SvcSetCommandHeader(packet, 0x30000000, 9);
    uint8_t* data = reinterpret_cast<uint8_t*>(packet + 1);
    for (uint32_t i = 0; i < kData; ++i) data[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
    SvcSetCommandLength(packet, 48 + kData);
  }
  void TearDown() override {
    SvcReleaseIOBuffer(buffer_);
    SvcReleaseCompressionContextEx(handle_, &context_);
    SvcGetGlobalDataEx()->maxCommandLength = 0;
    HandleRuntimeTest::TearDown();
  }
  _tagSYSCMD_HDR* Packet() { return SvcIOBufferPacket(buffer_); }

  static const uint32_t kData = 40000;
  uint64_t handle_ = 0;
  void* context_ = nullptr;
  _tagSYSIO* buffer_ = nullptr;
};

TEST_F(CommandCompressTest, RoundTripRestoresTheData) {
  ASSERT_EQ(PrvCompressCommand(handle_, context_, &buffer_), SVC_OK);
  EXPECT_NE(Packet()->packetFlags & 0x10, 0u);
  // The header keeps the full original length, 48 + 40000 = 40048, header included; commandLength
  // becomes the compressed one.
  EXPECT_EQ(Packet()->uncompressedLength, 48 + kData);
  EXPECT_LT(Packet()->commandLength, 48 + kData);
  // The buffer must offer 512 bytes more than the original packet, 40560 in all, although the
  // compressed result is shorter.
  EXPECT_GE(buffer_->capacity, 48 + kData + 512);
  ASSERT_EQ(PrvDecompressCommand(handle_, context_, &buffer_), SVC_OK);
  EXPECT_EQ(Packet()->packetFlags & 0x10, 0u);
  EXPECT_EQ(Packet()->commandLength, 48 + kData);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(Packet() + 1);
  for (uint32_t i = 0; i < kData; ++i)
    ASSERT_EQ(data[i], static_cast<uint8_t>("abcabcabd"[i % 9])) << i;
  // An uncompressed packet is left alone.
  EXPECT_EQ(PrvDecompressCommand(handle_, context_, &buffer_), SVC_OK);
}

TEST_F(CommandCompressTest, BadLengthsInTheHeaderAreRefused) {
  ASSERT_EQ(PrvCompressCommand(handle_, context_, &buffer_), SVC_OK);
  // Copies the header only. Each row puts it back before changing the two lengths, so no row
  // inherits the values of an earlier one.
  const _tagSYSCMD_HDR sent = *Packet();
  struct Row {
    const char* what;
    uint32_t uncompressed, length, status;
  };
  // The first row has plausible lengths and fails only because the data unpacks to one byte more
  // than declared, hence its own status. The others are out of range: 47 and 40 are below the
  // 48-byte header, 200000 is above the maximum, and the block past the buffer exceeds its
  // capacity by one.
  const Row rows[] = {
      {"one byte short", sent.uncompressedLength - 1, sent.commandLength, SVC_LENGTH_DIFFERS},
      {"below the header", 47, sent.commandLength, SVC_BAD_ARGUMENT},
      {"above the maximum", 200000, sent.commandLength, SVC_BAD_ARGUMENT},
      {"block past the buffer", sent.uncompressedLength, buffer_->capacity + 1, SVC_BAD_ARGUMENT},
      {"block shorter than a header", sent.uncompressedLength, 40, SVC_BAD_ARGUMENT},
  };
  // The row with 200000 depends on this limit; the built-in 67108864 would let that length pass.
  SvcGetGlobalDataEx()->maxCommandLength = 100000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    *Packet() = sent;
    Packet()->uncompressedLength = row.uncompressed;
    Packet()->commandLength = row.length;
    EXPECT_EQ(PrvDecompressCommand(handle_, context_, &buffer_), row.status);
    EXPECT_NE(Packet()->packetFlags & 0x10, 0u) << "the compressed flag stays";
  }
}

TEST(CommandPacket, TypeNames) {
  struct Row {
    uint32_t type;
    const char* name;
  };
  // 2877 is a gap among the known types and 2883 lies just past the last one; both give UNKNOWN,
  // as does 0.
  const Row rows[] = {
      {2873, "COMMAND REQUEST"},      {2874, "COMMAND REPLY"}, {2875, "CONNECT REPLY"},
      {2876, "CONNECT REQUEST"},      {2877, "UNKNOWN"},       {2878, "CONNECT HUP"},
      {2879, "SESSION HUP"},          {2880, "ACK"},           {2881, "SESSION REPAIR REQUEST"},
      {2882, "SESSION REPAIR REPLY"}, {2883, "UNKNOWN"},       {0, "UNKNOWN"},
  };
  for (const Row& row : rows)
    EXPECT_STREQ(SvcGetSessionPacketTypeDescription(row.type), row.name) << row.type;
}

}  // namespace

namespace {

// A session handle adds the peer's name and port to the line, and a non-zero hRemoteConn adds the
// connection. The printed connection handle follows hRemoteConn 0x2001: it is the same with and
// without a session handle.
TEST(CommandPacket, TraceLineFormsFollowSessionAndRemoteConnection) {
  _tagSYSCMD_HDR p{};
  p.type = 2873;
  p.packetFlags = 0x10;
  p.serviceId = 0x30000000;
  p.commandId = 5;
  p.commandLength = 52;
  p.sequenceCounter = 9;
  p.headerChecksum = 0xAB;
  TraceCapture trace({SESSION_PAK});
  PrvTraceCommandPacket(SESSION_PAK, 0, nullptr, 0, 1, &p);
  p.hRemoteConn = 0x2001;
  PrvTraceCommandPacket(SESSION_PAK, 0, nullptr, 0, 0, &p);
  PrvTraceCommandPacket(SESSION_PAK, 0x0004000200802001ull, "kts", 5120, 1, &p);
  p.hRemoteConn = 0;
  PrvTraceCommandPacket(SESSION_PAK, 0x0004000200802001ull, "kts", 5120, 1, &p);
  const std::vector<std::string> lines = trace.Texts();
  // Fatal, because the checks below index the list and must not run past its end.
  ASSERT_EQ(lines.size(), 4u);
  const std::string fields =
      "packetFlags=0x0010 serviceId=0x30000000 commandId=0x00000005 commandLength=52 "
      "ccode=0x00000000 sequenceId=9 headerChecksum=000000ab dataChecksum=00000000";
  EXPECT_EQ(lines[0], "Ses: SEND COMMAND REQUEST (0x0b39) " + fields);
  EXPECT_EQ(lines[1],
            "Ses: CONNECTION:0x0004000100002001 RECV COMMAND REQUEST (0x0b39) "
            "hRemoteConn=0x00002001 " +
                fields);
  EXPECT_NE(lines[2].find("[                 kts:5120 ] CONNECTION:0x0004000100002001 SEND "),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("[                 kts:5120 ] SEND COMMAND REQUEST"), std::string::npos)
      << lines[3];

  // Nothing is written while the level is off.
  TraceCapture quiet;
  // The capture is already open here, so a line written in spite of the switch would be caught.
  SvcGetGlobalDataEx()->traceEnabled[SESSION_PAK] = 0;
  PrvTraceCommandPacket(SESSION_PAK, 0, nullptr, 0, 1, &p);
  EXPECT_TRUE(quiet.Texts().empty());
}

}  // namespace
