// Objects of the test class driver (ktwinodt) in a running agent, driven
// with commands 2-4 as raw packets over loopback sessions: reads of two
// physical streams, plain and compressed, writes that reach the driver,
// handles of another session, hostile peers, and a stop with objects open.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "ods/service/test/support/object_commands.h"
#include "ods/service/test/support/ods_agent.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/session_peer.h"

namespace {

constexpr uint32_t kMiB = 1 << 20;
constexpr uint32_t kClientFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER;

// A session peer written by hand: commands as whole packets on its one
// connection, or any bytes at all.
class HandPeer {
 public:
  explicit HandPeer(uint32_t port) : peer_(port) {}
  bool Connect() {
    if (!peer_.connected() || peer_.Handshake().empty()) return false;
    conn_ = peer_.OpenConnection(&seq_, kTime);
    return conn_ != 0;
  }
  // One command; the reply's ccode, or ~0u when no reply came.
  uint32_t Command(uint32_t command, std::vector<uint8_t> packet,
                   std::vector<uint8_t>* reply = nullptr) {
    Header(command, &packet, uint32_t(packet.size()));
    if (!peer_.Send(packet.data(), packet.size())) return ~0u;
    _tagSYSCMD_HDR header{};
    if (!peer_.Recv(&header, sizeof(header)) || header.commandLength < sizeof(header)) return ~0u;
    std::vector<uint8_t> bytes(header.commandLength);
    memcpy(bytes.data(), &header, sizeof(header));
    if (!peer_.Recv(bytes.data() + sizeof(header), bytes.size() - sizeof(header))) return ~0u;
    if (reply) *reply = bytes;
    // The agent takes the connection's next request once its reply is acked.
    std::vector<uint8_t> ack(sizeof(_tagSYSCMD_HDR));
    Header(0, &ack, uint32_t(ack.size()));
    reinterpret_cast<_tagSYSCMD_HDR*>(ack.data())->type = SYS_PKT_ACK;
    reinterpret_cast<_tagSYSCMD_HDR*>(ack.data())->serviceId = 0;
    if (!peer_.Send(ack.data(), ack.size())) return ~0u;
    return header.ccode;
  }
  // The first bytes of a packet that claims length bytes.
  bool SendPartOf(uint32_t command, uint32_t length, std::vector<uint8_t> part) {
    Header(command, &part, length);
    return peer_.Send(part.data(), part.size());
  }
  bool SendBytes(const std::vector<uint8_t>& bytes) {
    return peer_.Send(bytes.data(), bytes.size());
  }

 private:
  static constexpr uint32_t kTime = 1000;
  void Header(uint32_t command, std::vector<uint8_t>* packet, uint32_t length) {
    _tagSYSCMD_HDR header{};
    header.type = SYS_PKT_COMMAND_REQUEST;
    header.serviceId = ODS_SERVICE_ID;
    header.commandId = command;
    header.commandLength = length;
    header.hRemoteConn = conn_;
    header.sequenceCounter = ++seq_;
    header.sequenceTime = kTime;
    memcpy(packet->data(), &header, sizeof(header));
  }
  RawPeer peer_;
  uint32_t seq_ = 1, conn_ = 0;
};

class ObjectSessionTest : public OdsAgentTest, public ObjectCommands {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("OdsObjectSessionClient");
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string port = "-configuration.port=" + std::to_string(FreeLoopbackPort());
    char* argv[] = {&program[0], &port[0], nullptr};
    ASSERT_EQ(SvcInitialize(kClientFlags, 2, argv), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kClientFlags);
    LibraryMachine::Remove();
  }
  void TearDown() override {
    reader_.Release();
    OdsAgentTest::TearDown();
  }

  // The agent with the script, running; a session connection to it.
  void StartWith(const std::string& script) {
    Script(script);
    // In place: a copy's end would kill the agent. Without repair, a
    // lost connection's session ends at once, as the cut peers expect.
    host_.emplace(agent_,
                  std::vector<std::string>{"-configuration.port=" + std::to_string(port()),
                                           "-configuration.maxServerSessionRepairWait=0",
                                           "-configuration.maxClientSessionRepairAttempt=0",
                                           "-debug.debugOutput=INIT,ODS,ODSOBJECT,RESOURCE"},
                  Machine());
    ASSERT_TRUE(AgentRuns()) << host_->output() << TraceText("app");
    ASSERT_EQ(SvcAllocateConnectionByString(target_.c_str(), "Ods object test", 0, &conn_), 0u);
  }
  // Releases the connection and stops the agent, which must leave nothing.
  void Stop() {
    if (conn_) EXPECT_EQ(SvcReleaseConnection(conn_), 0u);
    conn_ = 0;
    ASSERT_NO_FATAL_FAILURE(StopAgent(*host_));
    EXPECT_EQ(TraceText("app").find("Ods: Object Handle"), std::string::npos) << TraceText("app");
  }
  uint32_t port() const { return uint32_t(std::stoul(target_.substr(target_.find(':') + 1))); }

  std::vector<uint8_t> Written() const {
    std::ifstream in(root_ / "machine" / "odt" / "odt1.out", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Whether the driver was sent the opcode (as its log's first word).
  bool DriverSaw(const char* opcode) const {
    for (const std::string& seen : Opcodes())
      if (seen == opcode) return true;
    return false;
  }

  std::optional<HostProcess> host_;
  uint64_t conn_ = 0;
  ObjectReader reader_;
};

TEST_F(ObjectSessionTest, ReadingTwoStreamsPlainThenCompressed) {
  ASSERT_NO_FATAL_FAILURE(StartWith("classes=20\nstreams=1572864,1572864\ntag=0x900\n"));
  const uint64_t object = Allocate(conn_);
  ASSERT_NE(object, 0u);
  const std::vector<std::vector<uint8_t>> expected = {DriverBytes(0, 1572864),
                                                      DriverBytes(1, 1572864)};
  for (uint32_t compression : {0u, 1u}) {
    SCOPED_TRACE(compression ? "compressed" : "plain");
    ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 20, compression), 0u);
    const Received got = reader_.ReadAll(conn_, object);
    EXPECT_EQ(got.status, 3085u);
    ASSERT_GE(got.headers.size(), 5u);
    EXPECT_EQ(got.headers[0].logicalStreamId, 0u);
    EXPECT_EQ(TagsOf(got.attributes), (std::vector<uint32_t>{1, 5, 3, 0x900, 4, 20, 44}));
    ASSERT_EQ(got.streams.size(), 2u);
    EXPECT_TRUE(got.streams == expected);
    const uint32_t magic = compression ? ODS_DATA_MAGIC_COMPRESSED : ODS_DATA_MAGIC_PLAIN;
    // The first data buffer is full: the room the driver was offered.
    EXPECT_EQ(got.headers[1].signature, magic);
    EXPECT_EQ(got.headers[1].uncompressedSize, compression ? kMiB - 4 : kMiB);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Read(conn_, object, &reply), 3085u);  // again, every later read
    EXPECT_EQ(reply.size(), size_t{ODS_BUFFER_DATA_OFFSET});
    EXPECT_EQ(Close(conn_, object), 0u);
  }
  EXPECT_EQ(Release(conn_, object), 0u);
  EXPECT_EQ(Opcodes(), (std::vector<std::string>{"06000003", "06000008", "06000007", "06000003",
                                                 "06000008", "06000007"}));
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(ObjectSessionTest, WritesReachTheDriverPlainAndDecompressed) {
  ASSERT_NO_FATAL_FAILURE(StartWith("classes=21\n"));
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_RESTORE, 21), 0u);
  const auto image = AttributeImage({{20, 4}, {44, 15001}});
  EXPECT_EQ(Write(conn_, object, Plain(0, uint32_t(image.size()), image.size() + 1), image), 74u);
  std::vector<uint8_t> reply;
  ASSERT_EQ(Write(conn_, object, Plain(0, uint32_t(image.size())), image, &reply), 0u);
  EXPECT_EQ(reply.size(), 121u);
  EXPECT_EQ(Get<uint64_t>(reply, 48), object);
  EXPECT_TRUE(Opcodes().empty());  // the driver opens at the first data buffer
  const auto first = DriverBytes(0, kMiB), second = Random(300000, 1);
  ASSERT_EQ(Write(conn_, object, Plain(1, kMiB), first), 0u);
  EXPECT_EQ(Opcodes().front(), "06000003");
  std::vector<uint8_t> packed(second.size() + 4);
  uint32_t length = 0;
  ASSERT_EQ(SvcCompress(reader_.Compression(), second.data(), uint32_t(second.size()),
                        packed.data(), &length),
            0u);
  packed.resize(length);
  _tagODSDATAHDR header{ODS_DATA_MAGIC_COMPRESSED, 1, 0, 1, length, uint32_t(second.size()), kMiB};
  ASSERT_EQ(Write(conn_, object, header, packed), 0u);
  header.uncompressedSize -= 1;  // the block decodes to more bytes
  EXPECT_EQ(Write(conn_, object, header, packed), 36u);
  EXPECT_EQ(Close(conn_, object), 0u);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(Written() == expected);

  // Tag 20 missing: the open at the first data buffer fails; once it has
  // come, closing runs the open still pending and closes the driver.
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_RESTORE, 21), 0u);
  const auto tag44 = AttributeImage({{44, 15000}});
  ASSERT_EQ(Write(conn_, object, Plain(0, uint32_t(tag44.size())), tag44), 0u);
  EXPECT_EQ(Write(conn_, object, Plain(1, 10), first), uint32_t{SVC_ATTR_NO_ITEM});
  const auto tag20 = AttributeImage({{20, 5}});
  ASSERT_EQ(Write(conn_, object, Plain(0, uint32_t(tag20.size()), tag44.size()), tag20), 0u);
  EXPECT_EQ(Close(conn_, object), 0u);
  EXPECT_EQ(Release(conn_, object), 0u);
  EXPECT_EQ(Opcodes(), (std::vector<std::string>{"06000003", "06000009", "06000007", "06000003",
                                                 "06000009", "06000007"}));
  EXPECT_TRUE(Written() == expected);
  ASSERT_NO_FATAL_FAILURE(Stop());
}

TEST_F(ObjectSessionTest, AFailedOpenASecondOpenAndAnUnknownMode) {
  ASSERT_NO_FATAL_FAILURE(StartWith("classes=22,23\nfail=0x6000003:22:7\nstreams=100\n"));
  const uint64_t object = Allocate(conn_);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 22), 7u);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 22), 7u);  // closed again each time
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 23), 0u);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 23), 3u);
  EXPECT_EQ(Close(conn_, object), 0u);
  EXPECT_EQ(Open(conn_, object, 2, 23), 36u);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 24), 3000u);  // no driver
  EXPECT_EQ(Release(conn_, object), 0u);
  ASSERT_NO_FATAL_FAILURE(Stop());
}

// A second connection of the test's session is served; a peer of another
// session is refused every command on the object. That peer is still
// connected when the agent stops.
TEST_F(ObjectSessionTest, AnotherSessionsPeerGets36) {
  ASSERT_NO_FATAL_FAILURE(StartWith("classes=25\nstreams=16777216\n"));
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 25), 0u);
  uint64_t second = 0;
  ASSERT_EQ(SvcAllocateConnectionByString(target_.c_str(), "Ods object test 2", 0, &second), 0u);
  std::vector<uint8_t> reply;
  EXPECT_EQ(Read(second, object, &reply), 0u);
  HandPeer other(port());
  ASSERT_TRUE(other.Connect());
  std::vector<uint8_t> read(ODS_BUFFER_LENGTH);
  Put(read.data(), 48, object);
  EXPECT_EQ(other.Command(ODSCMD_READ_BUFFER, read, &reply), 36u);
  EXPECT_EQ(reply.size(), size_t{ODS_BUFFER_DATA_OFFSET});
  std::vector<uint8_t> close(ODS_OBJECT_LENGTH);
  Put(close.data(), 48, uint32_t{ODS_OBJECT_CLOSE});
  Put(close.data(), 52, object);
  EXPECT_EQ(other.Command(ODSCMD_OBJECT, close), 36u);
  EXPECT_EQ(Close(second, object), 66u);  // the driver was still producing
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
  EXPECT_EQ(Release(conn_, object), 0u);
  ASSERT_NO_FATAL_FAILURE(Stop());
}

// Peers that hang up inside a packet, send garbage before or after their
// handshake, or fill commands 2-4 with random bytes: the agent goes on
// serving, the objects of the lost connection are closed and released,
// and the stop leaves nothing.
TEST_F(ObjectSessionTest, HostilePeersNeitherHangTheAgentNorLeaveObjects) {
  ASSERT_NO_FATAL_FAILURE(StartWith("classes=26\nstreams=8388608\n"));
  {
    HandPeer cut(port());
    ASSERT_TRUE(cut.Connect());
    std::vector<uint8_t> reply;
    std::vector<uint8_t> allocate(ODS_OBJECT_LENGTH);
    Put(allocate.data(), 48, uint32_t{ODS_OBJECT_ALLOCATE});
    ASSERT_EQ(cut.Command(ODSCMD_OBJECT, allocate, &reply), 0u);
    const uint64_t object = Get<uint64_t>(reply, 52);
    const std::vector<uint8_t> path = PathOf({1027, 26});
    std::vector<uint8_t> open(ODS_OBJECT_LENGTH);
    Put(open.data(), 48, uint32_t{ODS_OBJECT_OPEN});
    Put(open.data(), 52, object);
    Put(open.data(), 68, uint32_t{ODS_OBJECT_MODE_BACKUP});
    open.insert(open.end(), path.begin(), path.end());
    ASSERT_EQ(cut.Command(ODSCMD_OBJECT, open), 0u);
    std::vector<uint8_t> read(ODS_BUFFER_LENGTH);
    Put(read.data(), 48, object);
    ASSERT_EQ(cut.Command(ODSCMD_READ_BUFFER, read, &reply), 0u);
    EXPECT_EQ(Get<_tagODSDATAHDR>(reply, 88).logicalStreamId, 0u);
    // A write buffer of 1 MiB of which 1000 bytes arrive.
    ASSERT_TRUE(cut.SendPartOf(ODSCMD_WRITE_BUFFER, ODS_BUFFER_DATA_OFFSET + kMiB,
                               std::vector<uint8_t>(ODS_BUFFER_DATA_OFFSET + 1000)));
  }
  {
    HandPeer noise(port());
    ASSERT_TRUE(noise.Connect());
    ASSERT_TRUE(noise.SendBytes(Random(4096, 2)));
    HandPeer early(port());
    early.SendBytes(Random(4096, 3));
  }
  // The lost connection's private task takes its object, which the
  // driver then sees closed.
  ASSERT_TRUE(WaitForTrace("app", "Ods: Closing object c26")) << TraceText("app");

  std::mt19937 random(4);
  for (uint32_t i = 0; i < 60; ++i) {
    const uint32_t command = ODSCMD_OBJECT + i % 3;
    const uint32_t length = 48 + random() % 400;
    const std::vector<uint8_t> bytes = Random(length, i);
    std::vector<uint8_t> reply;
    // Any answer will do, as long as one comes.
    Send(
        conn_, command, length,
        [&](uint8_t* at) { memcpy(at + 48, bytes.data() + 48, length - 48); }, &reply);
    ASSERT_GE(reply.size(), 48u) << i;
  }
  // Still serving: a whole read on the same agent.
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 26), 0u);
  const Received got = reader_.ReadAll(conn_, object);
  EXPECT_EQ(got.status, 3085u);
  ASSERT_EQ(got.streams.size(), 1u);
  EXPECT_TRUE(got.streams[0] == DriverBytes(0, 8388608));
  EXPECT_EQ(Release(conn_, object), 0u);
  ASSERT_NO_FATAL_FAILURE(Stop());
}

// The agent stops while the client holds a reading object whose driver
// waits for free buffers, a write whose open is pending and one writing:
// they are all released, with no object handle in the leak report.
TEST_F(ObjectSessionTest, AStopWithObjectsOpenLeavesNoObjectHandle) {
  ASSERT_NO_FATAL_FAILURE(StartWith("classes=27\nstreams=16777216\n"));
  const uint64_t reading = Allocate(conn_), pending = Allocate(conn_), writing = Allocate(conn_);
  ASSERT_EQ(Open(conn_, reading, ODS_OBJECT_MODE_BACKUP, 27, 1), 0u);
  std::vector<uint8_t> reply;
  ASSERT_EQ(Read(conn_, reading, &reply), 0u);
  ASSERT_EQ(Open(conn_, pending, ODS_OBJECT_MODE_RESTORE, 27), 0u);
  ASSERT_EQ(Open(conn_, writing, ODS_OBJECT_MODE_RESTORE, 27), 0u);
  const auto image = AttributeImage({{20, 4}});
  ASSERT_EQ(Write(conn_, writing, Plain(0, uint32_t(image.size())), image), 0u);
  ASSERT_EQ(Write(conn_, writing, Plain(1, 1000), DriverBytes(0, 1000)), 0u);
  ASSERT_EQ(kill(host_->pid(), SIGTERM), 0);
  EXPECT_EQ(host_->WaitForExit(), 0) << host_->output();
  const std::string trace = TraceText("app");
  EXPECT_EQ(trace.find("not released"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Ods: Object Handle"), std::string::npos) << trace;
  EXPECT_EQ(SvcReleaseConnection(conn_), 0u);
  conn_ = 0;
}

}  // namespace
