// I/O buffers: the prefix, the smallest capacity, growing and shrinking on
// request, and refusing blocks that are not I/O buffers.
#include "sup/net/io_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "support/trace_capture.h"

namespace {

// Checks the I/O buffer calls against the block they hand out: a 16-byte prefix with the magic at
// byte 8 and the capacity at byte 12, then the packet. The fixture starts the memory list before a
// test and compares the count of live blocks after it, so a test has to release what it allocates.
// Resizing takes the buffer's address because it may replace the block, and the tests go on with
// the pointer it leaves there.
class IoBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    live_ = SvcGetGlobalDataEx()->memoryLiveCount;
  }
  void TearDown() override {
    // Read before PrvDeinitMemoryList, while the list that keeps the count is still up.
    EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, live_) << "a test left blocks behind";
    PrvDeinitMemoryList();
  }
  uint32_t live_ = 0;
};

uint32_t BlockSize(const _tagSYSIO* buffer) {
  // Stays 0 if the size cannot be had, which no expected size matches.
  uint32_t size = 0;
  SvcGetMemorySize(buffer, &size);
  return size;
}

TEST_F(IoBufferTest, AllocationHasThePrefixAndAtLeastTheDefaultCapacity) {
  EXPECT_EQ(SvcGetDefaultBufferLength(nullptr), 16432u);
  struct Row {
    uint32_t size, capacity;
  };
  // Requests up to 16432 get that capacity, while 20000 lies above it and is taken exactly.
  for (const Row& row : {Row{0, 16432}, Row{100, 16432}, Row{16432, 16432}, Row{20000, 20000}}) {
    // A pointer that is neither null nor valid shows that the call overwrites what was there.
    _tagSYSIO* buffer = reinterpret_cast<_tagSYSIO*>(1);
    ASSERT_EQ(SvcAllocateIOBuffer(0, row.size, &buffer), SVC_OK);
    // Read as plain words so that the byte layout itself is checked, not just the struct's fields.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(buffer);
    EXPECT_EQ(words[2], 0x56129737u);
    EXPECT_EQ(words[3], row.capacity) << row.size;
    // The block is the capacity plus the prefix, for example 16432 + 16 = 16448 bytes.
    EXPECT_EQ(BlockSize(buffer), row.capacity + 16) << row.size;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(SvcIOBufferPacket(buffer)),
              reinterpret_cast<uint8_t*>(buffer) + 16);
    char description[32];
    SvcGetMemoryDescription(buffer, sizeof description, description, nullptr);
    EXPECT_STREQ(description, "Sup: IO Buffer");
    EXPECT_EQ(SvcReleaseIOBuffer(buffer), SVC_OK);
  }
}

TEST_F(IoBufferTest, ResizeGrowsKeepsOrReallocatesOnRequest) {
  struct Row {
    uint32_t flags, size, capacity;
    bool traced;
  };
  // The rows run in order on one buffer, so each starts from the capacity the row before it left;
  // reordering them changes the expected results.
  const Row rows[] = {
      {0, 20000, 20000, true},  // grows
      {0, 100, 20000, false},   // large enough: left as it is
      {0, 20000, 20000, false},
      {1, 100, 16432, true},    // flag 1: reallocated to the smallest capacity
      {1, 16432, 16432, true},  // flag 1 reallocates even at the same size
  };
  _tagSYSIO* buffer = nullptr;
  ASSERT_EQ(SvcAllocateIOBuffer(0, 0, &buffer), SVC_OK);
  // Written once and compared after every row, so the content has to survive both growing and
  // shrinking.
  memcpy(SvcIOBufferPacket(buffer), "packet", 6);
  TraceCapture trace({IOBUFF});
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.flags << "/" << row.size);
    // Without this, a row that expects no trace would find the line of an earlier row.
    trace.Clear();
    ASSERT_EQ(SvcResizeIOBuffer(row.flags, row.size, &buffer), SVC_OK);
    EXPECT_EQ(buffer->capacity, row.capacity);
    EXPECT_EQ(buffer->magic, 0x56129737u);
    EXPECT_EQ(BlockSize(buffer), row.capacity + 16);
    EXPECT_EQ(memcmp(SvcIOBufferPacket(buffer), "packet", 6), 0);
    EXPECT_EQ(trace.Contains("Resized to size"), row.traced);
  }
  EXPECT_EQ(SvcReleaseIOBuffer(buffer), SVC_OK);

  // A missing buffer is allocated.
  buffer = nullptr;
  ASSERT_EQ(SvcResizeIOBuffer(0, 10, &buffer), SVC_OK);
  EXPECT_EQ(buffer->capacity, 16432u);
  EXPECT_EQ(SvcReleaseIOBuffer(buffer), SVC_OK);
}

TEST_F(IoBufferTest, TracesNameTheCallersPosition) {
  TraceCapture trace({IOBUFF});
  _tagSYSIO* buffer = nullptr;
  ASSERT_EQ(SvcAllocateIOBuffer_Trace("caller.cpp", 12, 0, 0, &buffer), SVC_OK);
  // 30000 exceeds the first capacity of 16432; a size that already fits would leave the buffer
  // alone and trace nothing.
  ASSERT_EQ(SvcResizeIOBuffer_Trace("caller.cpp", 13, 0, 30000, &buffer), SVC_OK);
  ASSERT_EQ(SvcReleaseIOBuffer_Trace("caller.cpp", 14, buffer), SVC_OK);
  EXPECT_TRUE(trace.Contains("Allocated of size 16432 in caller.cpp, line 12"));
  EXPECT_TRUE(trace.Contains("Resized to size 30000 in caller.cpp, line 13 new value "));
  EXPECT_TRUE(trace.Contains("Releasing in caller.cpp, line 14"));
}

TEST_F(IoBufferTest, BlocksWithoutTheMagicAreRefused) {
  void* other = nullptr;
  ASSERT_EQ(SvcAllocateMemory(20000, 0, "not a buffer", &other), SVC_OK);
  _tagSYSIO* fake = static_cast<_tagSYSIO*>(other);
  EXPECT_EQ(SvcResizeIOBuffer(0, 30000, &fake), SVC_BAD_ARGUMENT);
  // A refused resize leaves the pointer as it was, so the block can still be released as plain
  // memory below.
  EXPECT_EQ(fake, other);
  EXPECT_EQ(SvcReleaseIOBuffer(fake), SVC_BAD_ARGUMENT);
  EXPECT_EQ(PrvCheckIOBuffer(fake), SVC_BAD_ARGUMENT);
  EXPECT_EQ(SvcReleaseIOBuffer(nullptr), SVC_OK);
  SvcReleaseMemory(other);
}

TEST_F(IoBufferTest, SizesThatWouldWrapTheBlockFailAndKeepTheBuffer) {
  _tagSYSIO* buffer = nullptr;
  ASSERT_EQ(SvcAllocateIOBuffer(0, 0, &buffer), SVC_OK);
  _tagSYSIO* before = buffer;
  // Adding the 16-byte prefix gives 0x100000008, which is 8 in 32 bits; the call has to fail
  // rather than allocate so small a block.
  EXPECT_EQ(SvcResizeIOBuffer(0, 0xFFFFFFF8u, &buffer), SVC_OUT_OF_MEMORY);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(buffer->capacity, 16432u);
  _tagSYSIO* none = nullptr;
  // The same wrap without an existing buffer: 0xFFFFFFFF + 16 becomes 15, and the pointer must
  // stay null.
  EXPECT_EQ(SvcAllocateIOBuffer(0, 0xFFFFFFFFu, &none), SVC_OUT_OF_MEMORY);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(SvcReleaseIOBuffer(buffer), SVC_OK);
}

}  // namespace
