// Stream buffers change hands as whole blocks between the caller and the
// connection.
#include "ods/client/buffer_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ods/test/support/ods_suite.h"
#include "sup/net/connection_buffer.h"

namespace {

constexpr uint64_t kObject = 0x1112131415161718ull;

// The bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes,
// so a payload shifted by a few bytes fails the comparison.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// The packet starts 16 bytes into the block, which is why raw offsets in these tests are either 16
// + n from the block or n from the packet.
_tagSVC_ODS_BUFFER* BufferOf(_tagSYSIO* block) {
  return reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(block));
}

// Fills block as a producer does: data header and payload.
void Fill(_tagSYSIO* block, const std::vector<uint8_t>& data, uint32_t uncompressed) {
  _tagSVC_ODS_BUFFER* buffer = BufferOf(block);
  buffer->data.compressedSize = static_cast<uint32_t>(data.size());
  buffer->data.uncompressedSize = uncompressed;
  memcpy(buffer->payload, data.data(), data.size());
  buffer->header.commandLength = ODS_BUFFER_DATA_OFFSET + static_cast<uint32_t>(data.size());
}

class OdsBufferTest : public OdsSuite {
 protected:
  // Looks at the block the connection holds at the moment without taking it over. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  _tagSYSIO* ConnectionBlock() const {
    _tagSYSIO* block = nullptr;
    EXPECT_EQ(SvcGetConnectionIOBuffer(connection_, &block), 0u);
    return block;
  }
  // The caller owns the block and must release it, unless a swap has handed it to the connection.
  _tagSYSIO* NewBlock(uint32_t size = 0) {
    _tagSYSIO* block = nullptr;
    EXPECT_EQ(SvcAllocateIOBuffer(0, size, &block), 0u);
    return block;
  }
};

TEST_F(OdsBufferTest, ReadBufferSwapsTheBlocksWithoutCopying) {
  const std::vector<uint8_t> data = Pattern(3000);
  ods_->Script(ODSCMD_READ_BUFFER, {0, ScriptedOds::Buffer(data, 5000), -1});
  _tagSYSIO* mine = NewBlock();
  _tagSYSIO* held = ConnectionBlock();
  _tagSYSIO* block = mine;
  ASSERT_EQ(EntOdsReadBuffer(connection_, kObject, &block), 0u);
  // Comparing pointers proves the swap: the caller now has the connection's former block, and the
  // connection has the caller's.
  EXPECT_EQ(block, held);
  EXPECT_EQ(ConnectionBlock(), mine);
  EXPECT_EQ(BufferOf(block)->data.compressedSize, data.size());
  EXPECT_EQ(BufferOf(block)->data.uncompressedSize, 5000u);
  // 136 is the 16 bytes before the packet plus the payload's offset of 120 within it.
  EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(block) + 136, data.data(), data.size()), 0);
  // Only the received block is released here; the one allocated above now belongs to the
  // connection.
  SvcReleaseIOBuffer(block);
}

TEST_F(OdsBufferTest, ReadBufferRefusingLeavesTheBlocksWhereTheyWere) {
  struct Row {
    const char* name;
    bool badMagic;
    ScriptedReply reply;
    uint32_t status;
    size_t sent;
  };
  // The sent column separates refusals before the request (0) from those after the reply (1). In
  // the third row, two payload bytes after offset 120 need 122 bytes, one more than the 121 given.
  const std::vector<Row> rows = {
      {"wrong magic word", true, {0, ScriptedOds::Buffer({1, 2}, 2), -1}, 36, 0},
      {"failing status", false, {77, ScriptedOds::Buffer({1, 2}, 2), -1}, 77, 1},
      {"payload past the reply", false, {0, ScriptedOds::Buffer({1, 2}, 2), 121}, 36, 1},
      {"reply without a data header", false, {0, {}, -1}, 36, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ods_->Clear();
    ods_->Script(ODSCMD_READ_BUFFER, row.reply);
    _tagSYSIO* mine = NewBlock();
    if (row.badMagic) mine->magic = 0x12345678;
    _tagSYSIO* held = ConnectionBlock();
    _tagSYSIO* block = mine;
    EXPECT_EQ(EntOdsReadBuffer(connection_, kObject, &block), row.status);
    EXPECT_EQ(block, mine);
    EXPECT_EQ(ConnectionBlock(), held);
    EXPECT_EQ(ods_->Commands().size(), row.sent);
    // Restored for every row, so that the block is released with a valid magic word.
    mine->magic = SYS_IO_BUFFER_MAGIC;
    SvcReleaseIOBuffer(mine);
  }
}

TEST_F(OdsBufferTest, GetReadBufferLendsTheReplyBlockUntilPut) {
  const std::vector<uint8_t> data = Pattern(100);
  ods_->Script(ODSCMD_READ_BUFFER, {0, ScriptedOds::Buffer(data, 100), -1});
  _tagSYSIO* block = nullptr;
  ASSERT_EQ(EntOdsGetReadBuffer(connection_, kObject, &block), 0u);
  // The lent block is still the connection's own, so it is handed back with the put call and not
  // released by the test.
  EXPECT_EQ(block, ConnectionBlock());
  EXPECT_EQ(memcmp(BufferOf(block)->payload, data.data(), data.size()), 0);
  EXPECT_EQ(ods_->Last(ODSCMD_READ_BUFFER).bytes.size(), 121u);
  ASSERT_EQ(EntOdsPutReadBuffer(connection_, 0, block), 0u);
  // The command is closed: the next one runs.
  ASSERT_EQ(EntOdsGetWriteBuffer(connection_, kObject, &block), 0u);
  ASSERT_EQ(EntOdsPutWriteBuffer(connection_, 0, block), 0u);
}

// The compressed size decides whether put sends anything. It is 0 after get, so putting the block
// back untouched closes the call without a command.
TEST_F(OdsBufferTest, PutWriteBufferSendsOnlyABlockWithData) {
  _tagSYSIO* block = nullptr;
  ASSERT_EQ(EntOdsGetWriteBuffer(connection_, kObject, &block), 0u);
  EXPECT_EQ(block, ConnectionBlock());
  EXPECT_EQ(BufferOf(block)->objectHandle, kObject);
  EXPECT_EQ(BufferOf(block)->data.compressedSize, 0u);
  ASSERT_EQ(EntOdsPutWriteBuffer(connection_, 0, block), 0u);
  EXPECT_TRUE(ods_->Commands().empty());

  const std::vector<uint8_t> data = Pattern(2048);
  ASSERT_EQ(EntOdsGetWriteBuffer(connection_, kObject, &block), 0u);
  Fill(block, data, 4096);
  ASSERT_EQ(EntOdsPutWriteBuffer(connection_, 0, block), 0u);
  const SentCommand& sent = ods_->Last(ODSCMD_WRITE_BUFFER);
  ASSERT_EQ(sent.bytes.size(), 120 + data.size());
  EXPECT_EQ(memcmp(sent.bytes.data() + 120, data.data(), data.size()), 0);
  // The packet holds the compressed size at 104 and the uncompressed size at 108, so swapped
  // fields would show as 4096 and 2048.
  EXPECT_EQ(sent.Word(104), data.size());
  EXPECT_EQ(sent.Word(108), 4096u);
}

TEST_F(OdsBufferTest, WriteBufferSendsTheCallersBlockAndGivesItBack) {
  const std::vector<uint8_t> data = Pattern(20000);
  // The packet takes 120 + 20000 = 20120 bytes, so the block is requested with 32768.
  _tagSYSIO* mine = NewBlock(32768);
  Fill(mine, data, static_cast<uint32_t>(data.size()));
  // Dirties packet bytes 56 to 87, so the zeros expected in the sent command can only come from
  // the call itself.
  memset(reinterpret_cast<uint8_t*>(mine) + 16 + 56, 0xEE, 32);  // zeroed by the call
  _tagSYSIO* held = ConnectionBlock();
  _tagSYSIO* block = mine;
  ASSERT_EQ(EntOdsWriteBuffer(connection_, kObject, &block), 0u);
  EXPECT_EQ(block, mine);
  EXPECT_EQ(ConnectionBlock(), held);
  const SentCommand& sent = ods_->Last(ODSCMD_WRITE_BUFFER);
  ASSERT_EQ(sent.bytes.size(), 120 + data.size());
  // Fill sets neither the service id nor the object handle; both must have been written into the
  // caller's block by the call.
  EXPECT_EQ(sent.As<_tagSVC_ODS_BUFFER>()->header.serviceId, ODS_SERVICE_ID);
  EXPECT_EQ(sent.As<_tagSVC_ODS_BUFFER>()->objectHandle, kObject);
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + 56, sent.bytes.begin() + 88),
            std::vector<uint8_t>(32, 0));
  EXPECT_EQ(memcmp(sent.bytes.data() + 120, data.data(), data.size()), 0);
  SvcReleaseIOBuffer(block);
}

TEST_F(OdsBufferTest, WriteBufferRefusesABlockThatCannotHoldItsPayload) {
  _tagSYSIO* mine = NewBlock();
  _tagSYSIO* block = mine;
  // A payload as large as the whole capacity leaves no room for the headers in front of it.
  BufferOf(mine)->data.compressedSize = mine->capacity;  // runs past the block
  EXPECT_EQ(EntOdsWriteBuffer(connection_, kObject, &block), 36u);
  mine->magic = 0;
  // A size of 10 fits, so the second refusal can only be due to the cleared magic word.
  BufferOf(mine)->data.compressedSize = 10;
  EXPECT_EQ(EntOdsWriteBuffer(connection_, kObject, &block), 36u);
  EXPECT_EQ(block, mine);
  EXPECT_TRUE(ods_->Commands().empty());
  mine->magic = SYS_IO_BUFFER_MAGIC;
  SvcReleaseIOBuffer(mine);
}

}  // namespace
