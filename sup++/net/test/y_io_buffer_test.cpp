// I/O buffers: the typed data header fields, setting and appending data
// (growing keeps every byte, a failure changes nothing), appending from the
// buffer itself, ownership across Swap and a replaced buffer, and the
// errors of a buffer-less object.
#include "sup++/net/y_io_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "sup++/test/support/counted_runtime.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/status.h"

namespace {

using TQ::YIoBuffer;

class IoBufferTest : public CountedRuntimeTest {
 protected:
  bool WithTimers() const override { return true; }
};

// Byte i is i * 31 + seed, cut to 8 bits: seed 3 gives 3, 34, 65. The sequence repeats only after
// 256 bytes, and two seeds below 256 differ at every position, so lost, shifted or swapped chunks
// show up in a comparison.
std::vector<unsigned char> Pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed);
  return bytes;
}

// The size is checked first, so memcmp never runs over a length the two sides do not share.
bool Holds(const YIoBuffer& buffer, const std::vector<unsigned char>& bytes) {
  return buffer.GetCmpSize() == bytes.size() &&
         memcmp(buffer.GetDataPtr(), bytes.data(), bytes.size()) == 0;
}

// Reads four bytes at a byte offset from the start of the raw buffer, not from its data. Going
// through memcpy keeps the read independent of alignment; the value comes out in the machine's own
// byte order.
uint32_t Le32(const YIoBuffer& buffer, size_t at) {
  uint32_t value;
  memcpy(&value, reinterpret_cast<const unsigned char*>(static_cast<_tagSYSIO*>(buffer)) + at, 4);
  return value;
}

TEST_F(IoBufferTest, DefaultBufferTakesOneMebibyteInPlace) {
  YIoBuffer buffer;
  EXPECT_TRUE(buffer.IsOwned());
  EXPECT_EQ(buffer->magic, SYS_IO_BUFFER_MAGIC);
  EXPECT_STREQ(buffer.GetClassTag(), "YIoBuffer");
  // Remembered so that the comparison after SetData can prove the block was not replaced.
  const _tagSYSIO* before = buffer;
  const std::vector<unsigned char> data = Pattern(1048576, 3);
  buffer.SetData(data.data(), 1048576, 1);
  EXPECT_EQ(static_cast<_tagSYSIO*>(buffer), before);
  EXPECT_TRUE(Holds(buffer, data));
  // The data starts 136 bytes after the start of the buffer, behind the header fields.
  EXPECT_EQ(buffer.GetDataPtr(), reinterpret_cast<unsigned char*>(buffer.operator->()) + 136);
}

TEST_F(IoBufferTest, FieldsSitAtTheirBufferOffsets) {
  YIoBuffer buffer(20000);
  const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const unsigned char five[5] = {10, 11, 12, 13, 14};
  // An uncompressed size of 0 means the same as the stored size, so both sizes read 10 afterwards.
  buffer.SetData(ten, 10, 0, 1);
  EXPECT_EQ(buffer.GetCmpSize(), 10u);
  EXPECT_EQ(buffer.GetUncSize(), 10u);
  EXPECT_EQ(buffer.GetLogicalStreamId(), 1u);
  // Adds 5 stored and 7 uncompressed bytes, so the sizes move apart: 10 + 5 = 15 and 10 + 7 = 17.
  buffer.AppendData(five, 5, 7, 1);
  EXPECT_EQ(buffer.GetCmpSize(), 15u);
  EXPECT_EQ(buffer.GetUncSize(), 17u);
  EXPECT_TRUE(Holds(buffer, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // Pins the raw layout: stream id at offset 108, stored size at 120, uncompressed size at 124.
  // Moving a field breaks these lines even when the accessors still agree with each other.
  EXPECT_EQ(Le32(buffer, 108), 1u);
  EXPECT_EQ(Le32(buffer, 120), 15u);
  EXPECT_EQ(Le32(buffer, 124), 17u);

  // Shrinks the stored size, and the 0 again makes the uncompressed size follow it.
  buffer.SetSize(4, 0);
  EXPECT_EQ(buffer.GetCmpSize(), 4u);
  EXPECT_EQ(buffer.GetUncSize(), 4u);
  buffer.SetLogicalStreamId(0);
  EXPECT_EQ(Le32(buffer, 108), 0u);
}

TEST_F(IoBufferTest, AppendingPastTheCapacityKeepsEveryByte) {
  YIoBuffer buffer(SYS_DEFAULT_BUFFER_LENGTH);
  // Null data is accepted with size 0. The call is needed to set stream 1, since an append for
  // another stream is refused.
  buffer.SetData(nullptr, 0, 1);
  std::vector<unsigned char> expected;
  // Forty chunks of 1000 to 1039 bytes add up to 40780. Each has its own length and seed, so a
  // byte lost in any growth step shifts or changes what follows.
  for (unsigned i = 0; i < 40; ++i) {
    const std::vector<unsigned char> chunk = Pattern(1000 + i, i);
    buffer.AppendData(chunk.data(), static_cast<uint32_t>(chunk.size()), 1);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_GT(buffer->capacity, static_cast<uint32_t>(SYS_DEFAULT_BUFFER_LENGTH));
  EXPECT_TRUE(Holds(buffer, expected));
  EXPECT_EQ(buffer.GetUncSize(), expected.size());
}

TEST_F(IoBufferTest, FailedAppendsChangeNothing) {
  YIoBuffer buffer(SYS_DEFAULT_BUFFER_LENGTH);
  const std::vector<unsigned char> data = Pattern(100, 1);
  // The sizes 100 and 150 differ on purpose: a failed call that touched either one would be
  // noticed.
  buffer.SetData(data.data(), 100, 150, 1);
  struct Row {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    const char* function;
  };
  // The two large sizes fail for different reasons. 0xFFFF0000 + 100 still fits in 32 bits, so the
  // allocation is what fails; 0xFFFFFFF0 + 100 is 0x100000054, which does not fit and is a bad
  // argument. Both claim far more than the 100 bytes behind the pointer, so the calls must fail
  // before copying. The SetData row reports SetSize, the step in which its failure arises.
  const Row rows[] = {
      {"other stream", [&] { buffer.AppendData(data.data(), 10, 0); }, SVC_BAD_ARGUMENT,
       "TQ::YIoBuffer::AppendData"},
      {"growth fails", [&] { buffer.AppendData(data.data(), 0xFFFF0000u, 1); }, SVC_OUT_OF_MEMORY,
       "TQ::YIoBuffer::AppendData"},
      {"beyond 32 bits", [&] { buffer.AppendData(data.data(), 0xFFFFFFF0u, 1); }, SVC_BAD_ARGUMENT,
       "TQ::YIoBuffer::AppendData"},
      {"null data", [&] { buffer.AppendData(nullptr, 10, 1); }, SVC_BAD_ARGUMENT,
       "TQ::YIoBuffer::AppendData"},
      {"set size fails", [&] { buffer.SetSize(0xFFFF0000u, 0); }, SVC_OUT_OF_MEMORY,
       "TQ::YIoBuffer::SetSize"},
      {"set data fails", [&] { buffer.SetData(data.data(), 0xFFFF0000u, 2); }, SVC_OUT_OF_MEMORY,
       "TQ::YIoBuffer::SetSize"},
  };
  // All rows share one buffer, so the checks after each call also confirm the starting state of
  // the next row.
  for (const Row& row : rows) {
    const TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetOriginalCcode(), row.code) << row.what;
    EXPECT_EQ(error.GetMessageMask(), CRITICAL) << row.what;
    EXPECT_STREQ(error.GetFunction(), row.function) << row.what;
    EXPECT_TRUE(Holds(buffer, data)) << row.what;
    EXPECT_EQ(buffer.GetUncSize(), 150u) << row.what;
    EXPECT_EQ(buffer.GetLogicalStreamId(), 1u) << row.what;
  }
}

TEST_F(IoBufferTest, AppendingItsOwnDataSurvivesTheMove) {
  YIoBuffer buffer(SYS_DEFAULT_BUFFER_LENGTH);
  const std::vector<unsigned char> data = Pattern(12000, 5);
  buffer.SetData(data.data(), 12000, 1);

  // Adding a buffer to itself with this operator leaves it as it was, unlike AppendData below,
  // which doubles it.
  buffer += buffer;
  EXPECT_TRUE(Holds(buffer, data));

  // Twice the data no longer fits, so the block moves while it is copied.
  buffer.AppendData(buffer);
  std::vector<unsigned char> doubled = data;
  doubled.insert(doubled.end(), data.begin(), data.end());
  EXPECT_TRUE(Holds(buffer, doubled));
  EXPECT_EQ(buffer.GetUncSize(), 24000u);

  YIoBuffer other(SYS_DEFAULT_BUFFER_LENGTH);
  other.SetData(data.data(), 100, 1);
  // With a different object the operator does append: 24000 + 100 bytes.
  buffer += other;
  doubled.insert(doubled.end(), data.begin(), data.begin() + 100);
  EXPECT_TRUE(Holds(buffer, doubled));
}

TEST_F(IoBufferTest, EachReleasesOnlyTheBufferItHolds) {
  const std::vector<unsigned char> a = Pattern(50, 1), b = Pattern(70, 2);
  YIoBuffer first(SYS_DEFAULT_BUFFER_LENGTH);
  {
    // Lives in an inner scope so that it is destroyed after the swap, releasing the block that
    // first allocated, while first must keep the other one.
    YIoBuffer second(SYS_DEFAULT_BUFFER_LENGTH);
    first.SetData(a.data(), 50, 1);
    first.SetOffset(4096);
    second.SetData(b.data(), 70, 1);
    first.Swap(second);
    EXPECT_TRUE(Holds(first, b));
    EXPECT_TRUE(Holds(second, a));
    // Swap exchanges the buffers but not the offsets, so 4096 stays with the object it was set on.
    EXPECT_EQ(first.GetOffset(), 4096u);
    EXPECT_EQ(second.GetOffset(), 0u);
  }
  EXPECT_TRUE(Holds(first, b));

  // A function-layer call replaces the buffer through the field's address.
  _tagSYSIO* connection = nullptr;
  ASSERT_EQ(SvcAllocateIOBuffer(0, 0, &connection), SVC_OK);
  // This conversion yields the address of the held pointer, so writing through it changes which
  // block the object holds.
  _tagSYSIO** field = first;
  std::swap(*field, connection);
  EXPECT_TRUE(first.IsOwned());
  // After the exchange this is the block first started with, and it must be released by hand; the
  // new one now belongs to first.
  EXPECT_EQ(SvcReleaseIOBuffer(connection), SVC_OK);
}

TEST_F(IoBufferTest, WithoutABufferTheFieldsThrow) {
  YIoBuffer buffer(SYS_DEFAULT_BUFFER_LENGTH);
  _tagSYSIO** field = buffer;
  // Kept aside because clearing the field below leaves the object unable to release this block;
  // the last line of the test does so.
  _tagSYSIO* taken = *field;
  *field = nullptr;
  struct Row {
    std::function<void()> call;
    const char* function;
  };
  const unsigned char byte = 0;
  // The AppendData row names GetLogicalStreamId because appending reads the current stream id
  // first and fails there.
  const Row rows[] = {
      {[&] { buffer.GetLogicalStreamId(); }, "TQ::YIoBuffer::GetLogicalStreamId"},
      {[&] { buffer.SetLogicalStreamId(1); }, "TQ::YIoBuffer::SetLogicalStreamId"},
      {[&] { buffer.GetCmpSize(); }, "TQ::YIoBuffer::GetCmpSize"},
      {[&] { buffer.GetUncSize(); }, "TQ::YIoBuffer::GetUncSize"},
      {[&] { buffer.operator->(); }, "TQ::YIoBuffer::operator ->"},
      {[&] { buffer.GetDataPtr(); }, "TQ::YIoBuffer::GetDataPtr"},
      {[&] { buffer.SetData(&byte, 1, 1); }, "TQ::YIoBuffer::SetData"},
      {[&] { buffer.AppendData(&byte, 1, 1); }, "TQ::YIoBuffer::GetLogicalStreamId"},
  };
  for (const Row& row : rows) {
    const TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetOriginalCcode(), SVC_BAD_ARGUMENT) << row.function;
    EXPECT_STREQ(error.GetFunction(), row.function);
  }
  // The plain pointer conversion does not throw and simply gives null.
  EXPECT_EQ(static_cast<_tagSYSIO*>(buffer), nullptr);

  // A buffer that sizing allocates is the object's to release.
  buffer.SetSize(8, 0);
  EXPECT_EQ(buffer.GetCmpSize(), 8u);
  EXPECT_EQ(SvcReleaseIOBuffer(taken), SVC_OK);
}

TEST_F(IoBufferTest, OffsetsFeedTheThroughputTimer) {
  YIoBuffer buffer(SYS_DEFAULT_BUFFER_LENGTH);
  EXPECT_EQ(buffer.GetOffset(), 0u);
  // Starts above 32 bits so that a truncated offset would show: adding 1000 + 24 = 0x400 must give
  // 0x100000400.
  buffer.SetOffset(0x100000000ull);
  buffer.AddToOffset(1000);
  buffer.AddToOffset(24);
  EXPECT_EQ(buffer.GetOffset(), 0x100000400ull);
  // Only a lower bound is checked, because the figure depends on elapsed time.
  EXPECT_GE(buffer.GetThroughput(), 0.0);
  EXPECT_FALSE(buffer.GetThroughputString().empty());
}

}  // namespace
