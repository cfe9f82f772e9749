// Tagged attribute buffers: item layout and padding, growth, reads that
// keep the cursor on a short buffer, and images whose items claim more
// bytes than the image holds.
#include "sup/file/attribute_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sup/core/status.h"
#include "support/tracked_memory.h"

namespace {

// Checks a buffer of tagged items, each an 8-byte head (tag, then length) followed by its data
// padded to four bytes. Puts append an item and leave the cursor behind it, so a test seeks before
// it reads at the cursor; the Ex reads take a tag and look the item up themselves. Load and Image
// move the bytes as a whole, which lets a test compare the exact layout or plant an image no put
// would produce. Reads are checked for what they leave alone as well: the cursor, and the caller's
// memory on a refusal.
class AttributeBufferTest : public TrackedMemoryTest {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last, so the buffer's allocation and its release both
    // fall between the two.
    TrackedMemoryTest::SetUp();
    ASSERT_EQ(SvcAllocateAttributeBuffer(&buffer_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(SvcReleaseAttributeBuffer(buffer_), 0u);
    TrackedMemoryTest::TearDown();
  }

  // A buffer holding exactly these image bytes.
  void Load(const std::vector<uint8_t>& image) {
    // Without the clear, a short image written over a longer one could keep the old tail, since a
    // raw write at offset 0 need not shorten the used length.
    ASSERT_EQ(SvcClearAttributes(buffer_), 0u);
    ASSERT_EQ(SvcRawWriteToAttributeBuffer(&buffer_, 0, static_cast<uint32_t>(image.size()),
                                           image.data()),
              0u);
  }

  std::vector<uint8_t> Image() {
    uint32_t length = 0;
    EXPECT_EQ(SvcGetRawAttributeBufferLength(buffer_, &length), 0u);
    std::vector<uint8_t> image(length);
    uint32_t count = 0;
    // A raw read that starts at the used length gives SVC_END_OF_ENUM, not an empty success, so an
    // empty buffer is not read.
    if (length) {
      EXPECT_EQ(SvcRawReadFromAttributeBuffer(buffer_, 0, length, image.data(), &count), 0u);
    }
    return image;
  }

  _tagSYSATTR* buffer_ = nullptr;
};

// Appends the lowest byte first whatever the host's byte order: 0x11 becomes 11 00 00 00.
void Put32(std::vector<uint8_t>& image, uint32_t value) {
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

TEST_F(AttributeBufferTest, ItemsArePaddedToFourBytes) {
  EXPECT_EQ(buffer_->capacity, 0u) << "a new buffer is sized by its first write";
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(SvcPutTagBytes(&buffer_, 0x11, 1, data), 0u);
  ASSERT_EQ(SvcPutTagBytes(&buffer_, 0x22, 4, data), 0u);
  ASSERT_EQ(SvcPutTagBytes(&buffer_, 0x33, 5, data), 0u);
  // Each item takes 8 bytes of head plus its data rounded up to four: 1 becomes 4, 4 stays 4 and 5
  // becomes 8, which gives 12, 12 and 16.
  EXPECT_EQ(buffer_->used, 12u + 12u + 16u);
  EXPECT_EQ(buffer_->cursor, 40u);
  EXPECT_EQ(buffer_->capacity, 1024u);

  // Little-endian heads, the data, zero padding.
  std::vector<uint8_t> expected;
  Put32(expected, 0x11), Put32(expected, 1), expected.insert(expected.end(), {1, 0, 0, 0});
  Put32(expected, 0x22), Put32(expected, 4), expected.insert(expected.end(), {1, 2, 3, 4});
  Put32(expected, 0x33), Put32(expected, 5);
  expected.insert(expected.end(), {1, 2, 3, 4, 5, 0, 0, 0});
  EXPECT_EQ(Image(), expected);

  ASSERT_EQ(SvcSeekToStart(buffer_), 0u);
  uint32_t tag = 0, length = 0;
  ASSERT_EQ(SvcPeekAtNextTag(buffer_, &tag, &length), 0u);
  EXPECT_EQ(tag, 0x11u);
  EXPECT_EQ(length, 1u);
  // The peek left the cursor on the first item, so the skip moves to 0x22 and the next read
  // returns 4 bytes.
  ASSERT_EQ(SvcSkipTag(buffer_), 0u);
  uint8_t out[8] = {};
  // The length goes in as the room in out and comes back as the item's own length without padding
  // (5, not 8), so it is set again before each read.
  length = sizeof out;
  ASSERT_EQ(SvcGetTagBytes(buffer_, &length, out), 0u);
  EXPECT_EQ(length, 4u);
  length = sizeof out;
  ASSERT_EQ(SvcGetTagBytes(buffer_, &length, out), 0u);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(0, std::memcmp(out, data, 5));
  EXPECT_EQ(SvcPeekAtNextTag(buffer_, nullptr, nullptr), uint32_t{SVC_ATTR_NO_ITEM});
  EXPECT_EQ(SvcSkipTag(buffer_), uint32_t{SVC_ATTR_NO_ITEM});
}

TEST_F(AttributeBufferTest, GrowsInSteps) {
  std::vector<uint8_t> data(1016, 7);
  // 1016 + 8 = 1024 is not below the capacity of 1024: the next step.
  ASSERT_EQ(SvcPutTagBytes(&buffer_, 1, 1016, data.data()), 0u);
  EXPECT_EQ(buffer_->capacity, 1024u);
  // The second item needs 1024 + 12 = 1036 bytes, more than the first step holds, so the capacity
  // goes to 2048.
  ASSERT_EQ(SvcPutTagDword(&buffer_, 2, 9), 0u);
  EXPECT_EQ(buffer_->capacity, 2048u);
  uint32_t value = 0;
  ASSERT_EQ(SvcGetTagDwordEx(buffer_, 2, &value), 0u);
  EXPECT_EQ(value, 9u);
  uint32_t length = 1016;
  ASSERT_EQ(SvcGetTagBytesEx(buffer_, 1, &length, data.data()), 0u);
  EXPECT_EQ(data[1015], 7);
}

TEST_F(AttributeBufferTest, ShortCallerBufferKeepsTheCursor) {
  const char text[] = "volume";
  ASSERT_EQ(SvcPutTagTextString(&buffer_, 5, text), 0u);
  ASSERT_EQ(SvcSeekToStart(buffer_), 0u);
  char out[sizeof text] = "unused";
  // The text is stored with its terminator, 7 bytes; 6 is one too few.
  uint32_t length = sizeof text - 1;
  EXPECT_EQ(SvcGetTagBytes(buffer_, &length, out), uint32_t{SVC_ATTR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, sizeof text) << "the caller learns the size it needs";
  EXPECT_EQ(buffer_->cursor, 0u);
  EXPECT_STREQ(out, "unused") << "nothing copied";
  // Works without another seek because the refused read left the cursor on the item.
  ASSERT_EQ(SvcGetTagTextString(buffer_, sizeof out, out), 0u);
  EXPECT_STREQ(out, text);
}

TEST_F(AttributeBufferTest, TypedReadsCheckTheItemSize) {
  const uint16_t half = 0x1234;
  const uint64_t wide = 0x1122334455667788ull;
  ASSERT_EQ(SvcPutTagStructure(&buffer_, 1, sizeof half, &half), 0u);
  ASSERT_EQ(SvcPutTagStructure(&buffer_, 2, sizeof wide, &wide), 0u);
  ASSERT_EQ(SvcPutTagDword(&buffer_, 3, 0xAABBCCDD), 0u);
  ASSERT_EQ(SvcPutTagDword(&buffer_, 3, 0x11111111), 0u);

  uint32_t value = 0xFEEDu;
  // Two bytes would fit into a dword, so it is the exact size check that refuses this item. The
  // 8-byte item below does not fit at all and gives the other status.
  EXPECT_EQ(SvcGetTagDwordEx(buffer_, 1, &value), uint32_t{SVC_ATTR_WRONG_DWORD_SIZE});
  EXPECT_EQ(value, 0xFEEDu);
  EXPECT_EQ(SvcGetTagDwordEx(buffer_, 2, &value), uint32_t{SVC_ATTR_BUFFER_TOO_SMALL});
  ASSERT_EQ(SvcGetTagDwordEx(buffer_, 3, &value), 0u);
  EXPECT_EQ(value, 0xAABBCCDDu) << "the first item of a repeated tag";
  uint32_t structure[2] = {};
  // The item's 2 bytes fit into the 8 offered, but a structure must match in size exactly.
  EXPECT_EQ(SvcGetTagStructureEx(buffer_, 1, sizeof structure, structure),
            uint32_t{SVC_ATTR_WRONG_STRUCTURE_SIZE});
  uint64_t back = 0;
  ASSERT_EQ(SvcGetTagStructureEx(buffer_, 2, sizeof back, &back), 0u);
  EXPECT_EQ(back, wide);
  const uint32_t cursor = buffer_->cursor;
  // A tag that is not found must not move the cursor, or a failed lookup would lose the caller's
  // place.
  EXPECT_EQ(SvcSeekToTag(buffer_, 99), uint32_t{SVC_ATTR_NO_ITEM});
  EXPECT_EQ(buffer_->cursor, cursor);
  void* in = nullptr;
  ASSERT_EQ(SvcSeekToTag(buffer_, 2), 0u);
  ASSERT_EQ(SvcGetTagPtr(buffer_, &in), 0u);
  EXPECT_EQ(0, std::memcmp(in, &wide, sizeof wide));
}

TEST_F(AttributeBufferTest, StringsKeepTheirTerminator) {
  const unsigned char sbcs[] = "caf\xE9";
  ASSERT_EQ(SvcPutTagSbcsString(&buffer_, 1, sbcs), 0u);
  ASSERT_EQ(SvcPutTagMbcsString(&buffer_, 2, sbcs), 0u);
  ASSERT_EQ(SvcPutTagTextString(&buffer_, 3, "caf\xC3\xA9"), 0u);
  uint32_t lengths[3] = {};
  for (uint32_t tag = 1; tag <= 3; ++tag) {
    ASSERT_EQ(SvcSeekToTag(buffer_, tag), 0u);
    ASSERT_EQ(SvcPeekAtNextTag(buffer_, nullptr, &lengths[tag - 1]), 0u);
  }
  // Four characters and the terminator make 5 bytes in the single-byte and multibyte forms; in the
  // UTF-8 text the last character takes two bytes, hence 6.
  EXPECT_EQ(lengths[0], 5u);
  EXPECT_EQ(lengths[1], 5u);
  EXPECT_EQ(lengths[2], 6u);
  unsigned char out[8];
  ASSERT_EQ(SvcGetTagSbcsStringEx(buffer_, 1, sizeof out, out), 0u);
  // Comparing sizeof sbcs bytes includes the terminator.
  EXPECT_EQ(0, std::memcmp(out, sbcs, sizeof sbcs));
}

TEST_F(AttributeBufferTest, RawReadsAndWritesStayWithinTheImage) {
  ASSERT_EQ(SvcPutTagDword(&buffer_, 1, 1), 0u);
  ASSERT_EQ(SvcPutTagDword(&buffer_, 2, 2), 0u);  // used 24
  uint8_t out[10];
  uint32_t count = 99;
  // Raw offsets need not fall on an item: from 21 of 24 used bytes, 3 are left, and count reports
  // those instead of the 10 asked for.
  ASSERT_EQ(SvcRawReadFromAttributeBuffer(buffer_, 21, sizeof out, out, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(SvcRawReadFromAttributeBuffer(buffer_, 24, sizeof out, out, &count),
            uint32_t{SVC_END_OF_ENUM});
  EXPECT_EQ(count, 0u);

  const uint8_t extra[3] = {9, 9, 9};
  // A write may start at the used length (24) but not past it, which would leave a byte nobody
  // wrote. The accepted write brings the length to 24 + 3 = 27.
  EXPECT_EQ(SvcRawWriteToAttributeBuffer(&buffer_, 25, 3, extra), uint32_t{SVC_ATTR_BEYOND_USED});
  ASSERT_EQ(SvcRawWriteToAttributeBuffer(&buffer_, 24, 3, extra), 0u);
  uint32_t length = 0;
  ASSERT_EQ(SvcGetRawAttributeBufferLength(buffer_, &length), 0u);
  EXPECT_EQ(length, 27u);

  // An image moved to another buffer reads back item by item.
  std::vector<uint8_t> image = Image();
  // Drops the three raw bytes, which are too few to form a head, and keeps the two whole items of
  // 12 bytes.
  image.resize(24);
  _tagSYSATTR* copy = nullptr;
  ASSERT_EQ(SvcAllocateAttributeBuffer(&copy), 0u);
  ASSERT_EQ(SvcRawWriteToAttributeBuffer(&copy, 0, 24, image.data()), 0u);
  uint32_t value = 0;
  EXPECT_EQ(SvcGetTagDwordEx(copy, 2, &value), 0u);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(SvcReleaseAttributeBuffer(copy), 0u);
}

TEST_F(AttributeBufferTest, NullPointersAreRefused) {
  _tagSYSATTR* none = nullptr;
  // Writes answer alike whether the buffer or the address of its pointer is null. A seek has a
  // status of its own for null, and releasing null succeeds, so cleanup code need not test for it.
  EXPECT_EQ(SvcPutTagDword(&none, 1, 1), uint32_t{SVC_ATTR_GROW_FAILED});
  EXPECT_EQ(SvcPutTagDword(nullptr, 1, 1), uint32_t{SVC_ATTR_GROW_FAILED});
  EXPECT_EQ(SvcRawWriteToAttributeBuffer(&none, 0, 1, "x"), uint32_t{SVC_ATTR_GROW_FAILED});
  EXPECT_EQ(SvcSeekToTag(nullptr, 1), uint32_t{SVC_BAD_ARGUMENT});
  EXPECT_EQ(SvcReleaseAttributeBuffer(nullptr), 0u);
}

// Images from another process: an item whose length runs past the used
// length is not an item.
struct CraftedCase {
  const char* what;
  std::vector<uint8_t> image;
};

// The length claimed in the head and the bytes that really follow are set apart, so an item can
// claim more than it has.
std::vector<uint8_t> Item(uint32_t tag, uint32_t length, uint32_t dataBytes) {
  std::vector<uint8_t> image;
  Put32(image, tag);
  Put32(image, length);
  image.resize(image.size() + dataBytes, 0xAB);
  return image;
}

TEST_F(AttributeBufferTest, CraftedImagesGive70) {
  std::vector<uint8_t> good = Item(1, 4, 4);
  std::vector<uint8_t> then_huge = good;
  // Head and claimed length add up to exactly 2^32: a 32-bit sum would give 0, and the item would
  // seem to fit.
  std::vector<uint8_t> huge = Item(2, 0xFFFFFFF8u, 4);
  then_huge.insert(then_huge.end(), huge.begin(), huge.end());
  // The cases aim at different steps of the bounds check. 0xFFFFFFFF + 8 wraps to 7, and
  // 0xFFFFFFFD rounded up to four wraps to 0. One data byte without padding makes 9 bytes where
  // the item needs 12, and the cut head has 6 of its 8.
  const CraftedCase cases[] = {
      {"length past the end", Item(2, 100, 8)},
      {"length that wraps 32 bits", Item(2, 0xFFFFFFFFu, 8)},
      {"length whose padding wraps", Item(2, 0xFFFFFFFDu, 8)},
      {"data without its padding", Item(2, 1, 1)},
      {"a head cut short", {2, 0, 0, 0, 4, 0}},
      {"a bad second item", then_huge},
  };
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.image);
    ASSERT_EQ(SvcSeekToStart(buffer_), 0u);
    // Only the last image starts with tag 1; its good first item is passed over so that the cursor
    // stands on the bad one at offset 12.
    if (c.image.size() > 12 && c.image[0] == 1) {
      ASSERT_EQ(SvcSkipTag(buffer_), 0u);
    }
    const uint32_t cursor = buffer_->cursor;
    uint8_t out[16];
    uint32_t length = sizeof out;
    void* in = nullptr;
    uint32_t value = 0;
    EXPECT_EQ(SvcPeekAtNextTag(buffer_, nullptr, nullptr), uint32_t{SVC_ATTR_NO_ITEM});
    EXPECT_EQ(SvcSkipTag(buffer_), uint32_t{SVC_ATTR_NO_ITEM});
    EXPECT_EQ(SvcGetTagPtr(buffer_, &in), uint32_t{SVC_ATTR_NO_ITEM});
    EXPECT_EQ(SvcGetTagBytes(buffer_, &length, out), uint32_t{SVC_ATTR_NO_ITEM});
    // Every bad item carries tag 2, so the lookup fails because the item is not valid, not because
    // the tag is absent.
    EXPECT_EQ(SvcGetTagDwordEx(buffer_, 2, &value), uint32_t{SVC_ATTR_NO_ITEM});
    EXPECT_EQ(buffer_->cursor, cursor);
  }
}

}  // namespace
