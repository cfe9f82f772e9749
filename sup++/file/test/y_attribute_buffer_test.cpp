// The class-layer attribute buffer: loading an image, dword reads and their
// errors, release.
#include "sup++/file/y_attribute_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "sup++/test/support/thrown.h"
#include "sup/core/status.h"
#include "sup/test/support/tracked_memory.h"

namespace {

class YAttributeBufferTest : public TrackedMemoryTest {};

TEST_F(YAttributeBufferTest, ImageFromAnotherBufferReadsBack) {
  TQ::YAttributeBuffer source;
  ASSERT_EQ(SvcPutTagDword(&source.GetBuffer(), 7, 0x1234), 0u);
  ASSERT_EQ(SvcPutTagDword(&source.GetBuffer(), 8, 0x5678), 0u);
  std::vector<uint8_t> image(source.GetBuffer()->used);
  uint32_t count = 0;
  ASSERT_EQ(SvcRawReadFromAttributeBuffer(source.GetBuffer(), 0, 64, image.data(), &count), 0u);
  // The two dword tags together take 24 bytes, and the copy below is built from just these.
  ASSERT_EQ(count, 24u);

  TQ::YAttributeBuffer copy(image.data(), count);
  // Read in the opposite order to the puts, so a lookup that depended on position would fail.
  EXPECT_EQ(copy.GetDword(8), 0x5678u);
  EXPECT_EQ(copy.GetDword(7), 0x1234u);
  // Tag 9 was not put into the source, which has to show as a missing item and not as a zero
  // value.
  EXPECT_EQ(Thrown([&] { copy.GetDword(9); }).GetCcode(), uint32_t{SVC_ATTR_NO_ITEM});
}

TEST_F(YAttributeBufferTest, ErrorsOfTheReadsAndOfARelease) {
  TQ::YAttributeBuffer buffer;
  const uint16_t half = 1;
  // The tag exists but holds two bytes, so reading it as a dword is a size error, distinct from a
  // missing item.
  ASSERT_EQ(SvcPutTagStructure(&buffer.GetBuffer(), 1, sizeof half, &half), 0u);
  const TQ::YError error = Thrown([&] { buffer.GetDword(1); });
  EXPECT_EQ(error.GetCcode(), uint32_t{SVC_ATTR_WRONG_DWORD_SIZE});
  EXPECT_EQ(error.GetMessageMask(), SUP_EXC);
  EXPECT_STREQ(error.GetFunction(), "TQ::YAttributeBuffer::GetDword");

  buffer.Release();
  EXPECT_EQ(buffer.GetBuffer(), nullptr);
  // After Release there is no buffer, so writing and reading both fail as bad arguments.
  EXPECT_EQ(Thrown([&] { buffer.SetSource("x", 1); }).GetCcode(), uint32_t{SVC_BAD_ARGUMENT});
  EXPECT_EQ(Thrown([&] { buffer.GetDword(1); }).GetCcode(), uint32_t{SVC_BAD_ARGUMENT});
}

}  // namespace
