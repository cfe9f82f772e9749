// The read and write buffer commands (3 and 4) against a scripted class
// driver: attribute stream, physical streams, compression, the deferred
// write open and the checks of the request's sizes.
#include <gtest/gtest.h>

#include <random>

#include "ods/service/buffer_calls.h"
#include "ods/service/test/support/object_suite.h"

namespace {

constexpr uint32_t kMiB = 1 << 20;

// One reader_ serves both sides of these tests: ReadAll drains an object through it, and the write
// test compresses its block with the handle it returns from Compression().
class BuffersTest : public ObjectSuite {
 protected:
  void TearDown() override {
    reader_.Release();  // before the suite counts what is left
    ObjectSuite::TearDown();
  }
  Received ReadAll(uint64_t object) { return reader_.ReadAll(conn_, object); }
  uint64_t Compression() { return reader_.Compression(); }

  ObjectReader reader_;
};

// Each stream is 1.5 MiB against a room of 1 MiB per buffer, so neither fits in one buffer and the
// reader has to join the pieces by physical stream.
TEST_F(BuffersTest, ReadingTwoStreamsGivesAttributesThenDataThenTheEnd) {
  FakeDriver driver({30});
  driver.OwnTag(901);
  const auto first = DriverBytes(1, kMiB + kMiB / 2), second = DriverBytes(2, kMiB + kMiB / 2);
  driver.Streams({first, second});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 30), 0u);
  const Received got = ReadAll(object);
  EXPECT_EQ(got.status, 3085u);
  ASSERT_FALSE(got.headers.empty());
  EXPECT_EQ(got.headers[0].logicalStreamId, 0u);
  // The comparison is of order as well as content: 901, the tag given to the driver with OwnTag,
  // has to arrive between 3 and 4.
  EXPECT_EQ(TagsOf(got.attributes), (std::vector<uint32_t>{1, 5, 3, 901, 4, 20, 44}));
  for (const auto& header : got.headers)
    EXPECT_EQ(header.signature, uint32_t{ODS_DATA_MAGIC_PLAIN});
  ASSERT_EQ(got.streams.size(), 2u);
  EXPECT_TRUE(got.streams[0] == first);
  EXPECT_TRUE(got.streams[1] == second);
  std::vector<uint8_t> reply;
  EXPECT_EQ(Read(conn_, object, &reply), 3085u);  // again, every later read
  EXPECT_EQ(Close(conn_, object), 0u);
  EXPECT_EQ(Read(conn_, object, &reply), 36u);  // not open for read any more
  EXPECT_EQ(Release(conn_, object), 0u);
  for (uint32_t room : driver.Offered()) EXPECT_EQ(room, kMiB);
}

TEST_F(BuffersTest, ACompressingObjectSendsDatcThatDecompressesToTheDriversBytes) {
  FakeDriver driver({31});
  // With 1048572 bytes of room per buffer, 2 MiB leaves 8 bytes after two full buffers and the
  // random stream leaves 104 after one, so both also end in a short block. Random bytes hardly
  // shrink, which covers the poor case for the compressor.
  const auto plain = DriverBytes(3, 2 * kMiB), random = Random(kMiB + 100, 4);
  driver.Streams({plain, random});
  const uint64_t object = Allocate(conn_);
  Request open;
  open.subRequest = ODS_OBJECT_OPEN;
  open.object = object;
  open.mode = ODS_OBJECT_MODE_BACKUP;
  open.compression = 1;
  open.path = PathOf({31});
  ASSERT_EQ(Control(conn_, open), 0u);
  const Received got = ReadAll(object);
  EXPECT_EQ(got.status, 3085u);
  ASSERT_EQ(got.streams.size(), 2u);
  EXPECT_TRUE(got.streams[0] == plain);
  EXPECT_TRUE(got.streams[1] == random);
  bool compressed = false;
  // The reader hands back decompressed bytes, so equal streams alone would also pass if everything
  // had been sent plain. One compressed signature settles it; the test does not demand it of every
  // buffer.
  for (const auto& header : got.headers)
    compressed = compressed || header.signature == ODS_DATA_MAGIC_COMPRESSED;
  EXPECT_TRUE(compressed);
  // Four bytes less than the plain read offers. The write test gives SvcCompress the same margin,
  // an output four bytes larger than its input.
  for (uint32_t room : driver.Offered()) EXPECT_EQ(room, kMiB - 4);
  EXPECT_EQ(Release(conn_, object), 0u);
}

TEST_F(BuffersTest, CloseInMidReadStopsTheDriverAndTheObjectOpensAgain) {
  FakeDriver driver({32});
  // 12 MiB cannot fit in the two buffers read below, the first of which carries attributes, so the
  // driver is still producing when Close comes.
  driver.Streams({DriverBytes(5, 12 * kMiB)});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 32), 0u);
  std::vector<uint8_t> reply;
  ASSERT_EQ(Read(conn_, object, &reply), 0u);
  ASSERT_EQ(Read(conn_, object, &reply), 0u);
  EXPECT_EQ(Close(conn_, object), 66u);  // the driver's buffer wait ended with 66
  const auto again = DriverBytes(6, 100);
  // The new script must be in place before the second open. Its single 100-byte stream also shows
  // that nothing of the interrupted 12 MiB is left over in the object.
  driver.Streams({again});
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 32), 0u);
  const Received got = ReadAll(object);
  EXPECT_EQ(got.status, 3085u);
  ASSERT_EQ(got.streams.size(), 1u);
  EXPECT_TRUE(got.streams[0] == again);
  EXPECT_EQ(Close(conn_, object), 0u);
  EXPECT_EQ(Release(conn_, object), 0u);
}

TEST_F(BuffersTest, WritingOpensTheDriverAtTheFirstDataBufferAndDecompresses) {
  FakeDriver driver({33});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_RESTORE, 33), 0u);
  const auto image = AttributeImage({{20, 4}, {44, 15001}});
  std::vector<uint8_t> reply;
  ASSERT_EQ(Write(conn_, object, Plain(0, uint32_t(image.size())), image, &reply), 0u);
  EXPECT_EQ(reply.size(), 121u);
  EXPECT_EQ(Get<uint64_t>(reply, 48), object);
  // Open and the attribute write have both succeeded by now, yet the driver has seen no opcode:
  // its own open waits for the first buffer of logical stream 1.
  EXPECT_TRUE(driver.Opcodes(33).empty());
  const auto first = DriverBytes(7, kMiB), second = DriverBytes(8, 300000);
  ASSERT_EQ(Write(conn_, object, Plain(1, kMiB), first), 0u);
  {
    // The values from the attribute image are read from the object itself, and the pin lasts only
    // for this block, so it is gone before the object is closed and released.
    PinnedObject record(object);
    EXPECT_EQ(record->tag20Value, 4u);
    EXPECT_EQ(record->tag44Value, 15001u);
  }
  std::vector<uint8_t> packed(second.size() + 4);
  uint32_t length = 0;
  ASSERT_EQ(
      SvcCompress(Compression(), second.data(), uint32_t(second.size()), packed.data(), &length),
      0u);
  packed.resize(length);
  // The last field is the offset: this block starts at 1 MiB, where the first one ended. The two
  // sizes before it are the packed length and the 300000 bytes it decodes to.
  _tagODSDATAHDR header{ODS_DATA_MAGIC_COMPRESSED, 1, 0, 1, length, uint32_t(second.size()), kMiB};
  ASSERT_EQ(Write(conn_, object, header, packed), 0u);
  header.uncompressedSize += 1;  // the block decodes to fewer bytes
  EXPECT_EQ(Write(conn_, object, header, packed), 36u);
  EXPECT_EQ(Close(conn_, object), 0u);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  // The refused block must leave no trace: the driver holds 1048576 + 300000 bytes, with the
  // second block once, and the opcode list has just two writes.
  EXPECT_TRUE(driver.Written() == expected);
  EXPECT_EQ(
      driver.Opcodes(33),
      (std::vector<uint32_t>{IOCMD_ODS_OBJECT_OPEN, IOCMD_ODS_WRITE_OBJECT, IOCMD_ODS_OBJECT_WRITE,
                             IOCMD_ODS_OBJECT_WRITE, IOCMD_ODS_OBJECT_CLOSE}));
  EXPECT_EQ(Release(conn_, object), 0u);
}

TEST_F(BuffersTest, AttributeGapsMissingTag20AndAPendingOpenAtClose) {
  FakeDriver driver({34});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_RESTORE, 34), 0u);
  const auto image = AttributeImage({{44, 15000}});
  // Offset 1 while nothing has arrived yet is a gap, answered with 74. The same image is then
  // accepted at offset 0, so the refusal did not move the expected position.
  EXPECT_EQ(Write(conn_, object, Plain(0, uint32_t(image.size()), 1), image), 74u);
  ASSERT_EQ(Write(conn_, object, Plain(0, uint32_t(image.size())), image), 0u);
  // The data buffer triggers the deferred open, which fails for want of tag 20 before any opcode
  // reaches the driver. The object stays open and still takes attributes, which the next write
  // relies on.
  EXPECT_EQ(Write(conn_, object, Plain(1, 10), DriverBytes(9, 10)), uint32_t{SVC_ATTR_NO_ITEM});
  EXPECT_TRUE(driver.Opcodes(34).empty());
  const auto tag20 = AttributeImage({{20, 5}});
  ASSERT_EQ(Write(conn_, object, Plain(0, uint32_t(tag20.size()), image.size()), tag20), 0u);
  // Close runs the open that is still pending, then closes the driver.
  EXPECT_EQ(Close(conn_, object), 0u);
  // There is no IOCMD_ODS_OBJECT_WRITE here: the ten bytes sent with the failed open were not kept
  // for later.
  EXPECT_EQ(driver.Opcodes(34),
            (std::vector<uint32_t>{IOCMD_ODS_OBJECT_OPEN, IOCMD_ODS_WRITE_OBJECT,
                                   IOCMD_ODS_OBJECT_CLOSE}));
  EXPECT_EQ(Release(conn_, object), 0u);
}

TEST_F(BuffersTest, SizesBeyondThePacketOrTheBufferAre36) {
  FakeDriver driver({35});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_RESTORE, 35), 0u);
  const auto payload = DriverBytes(10, 64);
  // Every header goes out with the same 64 bytes of payload and claims more than is allowed. In
  // the last case 0xFFFFFFF0 + 64 wraps to 48 in 32 bits, so a plain sum would look small.
  struct Case {
    _tagODSDATAHDR header;
    const char* what;
  } cases[] = {
      {{ODS_DATA_MAGIC_COMPRESSED, 1, 0, 1, 65, 100, 0}, "cmpSize above the payload"},
      {{ODS_DATA_MAGIC_COMPRESSED, 1, 0, 1, kMiB + 1, 100, 0}, "cmpSize above 1 MiB"},
      {{ODS_DATA_MAGIC_COMPRESSED, 1, 0, 1, 64, kMiB + 1, 0}, "uncSize above 1 MiB"},
      {{ODS_DATA_MAGIC_PLAIN, 1, 0, 0, 64, 65, 0}, "plain uncSize above the payload"},
      {{ODS_DATA_MAGIC_PLAIN, 0, 0, 0, 64, 64, 0xFFFFFFF0u}, "attribute offset overflows"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(conn_, object, c.header, payload), 36u) << c.what;
  EXPECT_TRUE(driver.Opcodes(35).empty());
  uint64_t other = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  {
    ForeignSession foreign(other);
    // The sizes in this header fit the payload, so the 36 comes from the session and not from the
    // checks above.
    EXPECT_EQ(Write(other, object, Plain(1, 64), payload), 36u);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Read(other, object, &reply), 36u);
  }
  EXPECT_TRUE(driver.Opcodes(35).empty());
  // Release also works without a Close, with the object still open for writing and its driver
  // never opened.
  EXPECT_EQ(Release(conn_, object), 0u);
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

}  // namespace
