/*
 * Exercises the growable heap buffer from construction to release: size and capacity, comparison,
 * indexing, moves inside the content, base64, appending, copying and its errors. The fixture opens
 * the memory list before each test, notes the count of live blocks and compares it again at the
 * end, so a buffer that leaks a block fails whichever test made it. Expected errors go through
 * Thrown, which hands back the YError for inspection, while a TraceCapture collects the CRITICAL
 * texts written meanwhile. Most of the tests state content as a std::string, using Make to fill a
 * buffer and Content to read it back.
 */
#include "sup++/core/y_heap_ptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/osd/osd_memory.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/trace.h"
#include "support/thrown.h"

namespace {

using Bytes = TQ::YHeapPtr<unsigned char>;

// Runs f and returns the error it throws; fails the test when it throws none.

std::string Content(const Bytes& b) {
  // Uses the explicit size, so zero bytes inside the content survive. A buffer without a block and
  // one whose block has size 0 both read as the empty string; tests that must tell them apart look
  // at GetVoidPtr as well.
  const void* p = b.GetVoidPtr();
  return p ? std::string(static_cast<const char*>(p), b.Size()) : std::string();
}

// The cast to const void* selects the constructor that copies raw data; a const char* argument is
// also how a buffer gets its name. The length comes from the string, so embedded zeros are kept.
Bytes Make(const std::string& s) {
  return Bytes(static_cast<const void*>(s.data()), static_cast<uint32_t>(s.size()));
}

// The absolute number means little here; callers compare two readings.
uint32_t LiveBlocks() { return SvcGetGlobalDataEx()->memoryLiveCount; }

// Allocation hook for the failure test: returning true makes the allocation fail, whatever its
// size and flags.
bool FailEveryAllocation(size_t, uint32_t) { return true; }

class YHeapPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list has to exist before a buffer allocates, and the baseline is read after it so that
    // only blocks taken by the test body count.
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    startBlocks = LiveBlocks();
  }
  // Every buffer gives its block back.
  void TearDown() override {
    // Local buffers of the test body are already destroyed when this runs. The count has to be
    // read before the list is taken down.
    EXPECT_EQ(LiveBlocks(), startBlocks);
    EXPECT_EQ(PrvDeinitMemoryList(), 0u);
  }
  uint32_t startBlocks = 0;
};

TEST_F(YHeapPtrTest, EmptyBufferHasNoBlock) {
  // A literal 0 would convert equally well to a size and to a null name pointer; the typed
  // variable picks the size constructor.
  uint32_t zero = 0;
  Bytes empty(zero);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Size(false), 0u);
  EXPECT_EQ(empty.GetVoidPtr(), nullptr);
  EXPECT_EQ(std::string(empty.ConvertToBase64String()), "");
  // Comparing zero bytes is equality even when there is no block to read from.
  EXPECT_EQ(empty.Compare("x", 0), 0);
  EXPECT_TRUE(empty == Bytes());
  EXPECT_EQ(empty.Compare(Bytes()), 0);
  // Resizing a buffer without block to 0 takes no block either way.
  empty.Resize(0, false);
  empty.Resize(0, true);
  EXPECT_EQ(empty.GetVoidPtr(), nullptr);
}

TEST_F(YHeapPtrTest, BlockIsNamedAfterTheBuffer) {
  Bytes named(5, "Sup++: Test buffer");
  char description[64] = {};
  uint32_t capacity = 0;
  // Asks the memory service by block address, which proves that the name reached the allocation
  // and is not merely remembered by the buffer.
  ASSERT_EQ(SvcGetMemoryDescription(named.GetVoidPtr(), sizeof description, description, &capacity),
            0u);
  EXPECT_STREQ(description, "Sup++: Test buffer");
  EXPECT_STREQ(named.GetClassTag(), "Sup++: Test buffer");
  EXPECT_STREQ(Bytes().GetClassTag(), "Sup++: Memory heap");
  // A regrown block keeps the name.
  named.Grow(100);
  // Growing from 5 to 105 bytes passes the capacity of 8, so this looks at a newly allocated
  // block.
  ASSERT_EQ(SvcGetMemoryDescription(named.GetVoidPtr(), sizeof description, description, nullptr),
            0u);
  EXPECT_STREQ(description, "Sup++: Test buffer");
}

TEST_F(YHeapPtrTest, CapacityFollowsTheRoundingAndNeverShrinksUnlessExact) {
  Bytes b(100);
  EXPECT_EQ(b.Size(), 100u);
  // Heap capacity is the size rounded up to a multiple of 8: 100 becomes 104. Size(false) reports
  // that capacity, Size() the content.
  EXPECT_EQ(b.Size(false), 104u);
  for (uint32_t i = 0; i < 100; ++i) *b[i] = static_cast<unsigned char>(i);
  const void* block = b.GetVoidPtr();

  // Without the exact flag only the size drops; the block and its capacity stay, so earlier
  // pointers into it remain usable.
  b.Resize(10, false);
  EXPECT_EQ(b.Size(), 10u);
  EXPECT_EQ(b.Size(false), 104u);
  EXPECT_EQ(b.GetVoidPtr(), block);
  b.Grow(20);  // the bytes left behind come back unchanged
  // 10 + 20 = 30 still fits in 104, so nothing is reallocated and nothing is zero-filled. Code
  // that reuses a shrunk buffer must expect the old bytes.
  ASSERT_EQ(b.Size(), 30u);
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(*b[i], i) << i;

  // An exact resize reallocates to the rounded size; to 0 it keeps a block.
  b.Resize(30, true);
  EXPECT_EQ(b.Size(false), 32u);
  // Taking 40 from 30 stops at 0 instead of wrapping. The exact form leaves a block with capacity
  // 0, which differs from Release, where the pointer becomes null.
  EXPECT_EQ(b.Shrink(40, true), 0u);
  EXPECT_NE(b.GetVoidPtr(), nullptr);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_EQ(b.Size(false), 0u);

  // Page allocation rounds to 4096; growing past the capacity zero-fills.
  Bytes page(1, "Sup++: Page buffer", SVC_MEMORY_PAGE);
  EXPECT_EQ(page.Size(false), 4096u);
  // 1 + 5000 = 5001 bytes need two pages, hence 8192. The loop starts at 0, so it also expects the
  // byte from the constructor to be zero.
  page.Grow(5000);
  EXPECT_EQ(page.Size(false), 8192u);
  for (uint32_t i = 0; i < page.Size(); ++i) ASSERT_EQ(*page[i], 0) << i;
}

TEST_F(YHeapPtrTest, SizeAndShrinkOperations) {
  Bytes b(uint32_t{16});
  // Allocating less than the capacity sets the size to 8 and keeps the 16 bytes, as the capacity
  // check further down confirms.
  b.Allocate(8);
  EXPECT_EQ(b.Size(), 8u);
  EXPECT_EQ(b.Shrink(3, false), 5u);
  EXPECT_EQ(b.Shrink(6, false), 0u);  // more than the size: 0
  EXPECT_EQ(b.Size(false), 16u);
  b.Release();
  EXPECT_EQ(b.GetVoidPtr(), nullptr);
  EXPECT_EQ(b.Size(false), 0u);
  b.Release();  // nothing to free

  // The argument is in bytes, not elements: 10 / 4 gives two whole elements.
  TQ::YHeapPtr<uint32_t> words(10);
  EXPECT_EQ(words.Count(), 2u);  // rounded down
}

TEST_F(YHeapPtrTest, CompareAndEquality) {
  // Compare yields exactly -1, 0 or 1, and unequal sizes give -1 in both directions, so it cannot
  // serve as a sort order. The row with 0x80 separates signed from unsigned bytes: 128 is above 1,
  // while a signed char would hold -128.
  struct Row {
    std::string left, right;
    int32_t compare;
    bool equal;
  } rows[] = {
      {"abcde", "abc", -1, false},  // sizes differ: -1 whichever is longer
      {"abc", "abcde", -1, false}, {"abc", "abc", 0, true},
      {"abd", "abc", 1, false},    {"ab\x80", "ab\x01", 1, false},  // unsigned bytes
      {"", "", 0, true},
  };
  for (const Row& row : rows) {
    Bytes left = Make(row.left), right = Make(row.right);
    EXPECT_EQ(left.Compare(right), row.compare) << row.left << " / " << row.right;
    EXPECT_EQ(left == right, row.equal) << row.left << " / " << row.right;
    EXPECT_EQ(left != right, !row.equal) << row.left << " / " << row.right;
  }

  // Against raw data only the first length bytes count.
  Bytes six = Make("abcdef");
  // This form ignores content beyond the given length, so "abc" matches the front of "abcdef". A
  // length above the size is answered with -1 rather than an error.
  EXPECT_EQ(six.Compare("abc", 3), 0);
  EXPECT_EQ(six.Compare("abd", 3), -1);
  EXPECT_EQ(six.Compare("abb", 3), 1);
  EXPECT_EQ(six.Compare("abcdefg", 7), -1);  // longer than the content
}

TEST_F(YHeapPtrTest, IndexingGrowsOnlyThroughTheWritableForm) {
  Bytes b = Make("abcd");
  const Bytes& view = b;
  // The const form answers null at or past the size and leaves the buffer as it is, so callers
  // must test the pointer.
  EXPECT_EQ(view[4], nullptr);
  EXPECT_EQ(*view[3], 'd');

  // Writing at index 9 makes the size 9 + 1 = 10. That exceeds the capacity of 8 and may move the
  // block, so pointers taken earlier must not be used afterwards.
  unsigned char* last = b[9];
  EXPECT_EQ(b.Size(), 10u);
  EXPECT_EQ(last, static_cast<unsigned char*>(b.GetVoidPtr()) + 9);
  EXPECT_EQ(Content(b).substr(0, 4), "abcd");

  TQ::YHeapPtr<uint32_t> words;
  *words[2] = 7;
  // Indexes count elements: index 2 needs (2 + 1) * 4 = 12 bytes.
  EXPECT_EQ(words.Size(), 12u);
  EXPECT_EQ(words.Count(), 3u);
  const TQ::YHeapPtr<uint32_t>& wordView = words;
  EXPECT_EQ(*wordView[2], 7u);
  EXPECT_EQ(wordView[3], nullptr);
}

TEST_F(YHeapPtrTest, RawOffsetRangeTest) {
  Bytes b = Make("abcdef");
  unsigned char* start = static_cast<unsigned char*>(b.GetVoidPtr());
  // A byte view may stand at the end, where offset equals size, as long as no bytes are asked for.
  EXPECT_EQ(b.RawOffset<unsigned char>(6), start + 6);  // the end position
  EXPECT_EQ(b.RawOffset<unsigned char>(2, 4), start + 2);
  // A wider view has to fit as a whole: 4 + 2 = 6 is just inside, whereas offset 5 fails below
  // even with length 0.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(b.RawOffset<uint16_t>(4)), start + 4);
  const Bytes& view = b;
  EXPECT_EQ(view.RawOffset<unsigned char>(0, 6), start);

  // The wide rows use the writable form and the others the const one, so both are held to the same
  // range rule. For the wrapping rows, 0xFFFFFFFF + 2 is 1 in 32 bits and would pass a plain
  // comparison with the size of 6.
  struct Row {
    uint32_t offset, length;
    bool wide;
  } failing[] = {
      {7, 0, false},           // past the end
      {5, 0, true},            // a two-byte view at Size - 1
      {3, 4, false},           // the range runs past the end
      {0xFFFFFFFF, 2, false},  // the sum wraps in 32 bits
      {2, 0xFFFFFFFF, false},
  };
  TraceCapture trace({CRITICAL});
  for (const Row& row : failing) {
    TQ::YError error = Thrown([&] {
      if (row.wide)
        b.RawOffset<uint16_t>(row.offset, row.length);
      else
        view.RawOffset<unsigned char>(row.offset, row.length);
    });
    EXPECT_EQ(error.GetCcode(), 36u) << row.offset << "+" << row.length;
    EXPECT_STREQ(error.GetFunction(), "TQ::YHeapPtr<unsigned char>::RawOffset");
  }
  // One trace text for each refused call, none for the good calls made before the capture began.
  EXPECT_EQ(trace.Texts().size(), std::size(failing));

  Bytes none;
  // Offset 0 of a buffer without a block is its end position, so a byte view gives null instead of
  // throwing. Offset 1 is already out of range.
  EXPECT_EQ(none.RawOffset<unsigned char>(0), nullptr);
  EXPECT_EQ(Thrown([&] { none.RawOffset<unsigned char>(1); }).GetCcode(), 36u);
}

TEST_F(YHeapPtrTest, RangeErrorsNameTheMemberAndAreTracedFirst) {
  Bytes b = Make("abcd");
  // The calls capture b by reference and run in turn on the same four bytes, so a call that
  // altered them before throwing would also disturb the rows after it.
  struct Row {
    const char* function;
    std::function<void()> call;
  } rows[] = {
      {"TQ::YHeapPtr<unsigned char>::Copy", [&] { b.Copy(2, "xyz", 3); }},
      {"TQ::YHeapPtr<unsigned char>::Copy", [&] { b.Copy(0xFFFFFFFF, "x", 1); }},
      {"TQ::YHeapPtr<unsigned char>::RemoveLeadingData", [&] { b.RemoveLeadingData(5); }},
      {"TQ::YHeapPtr<unsigned char>::ValidateOffset", [&] { b.ValidateOffset(5); }},
      {"TQ::YHeapPtr<unsigned char>::Cast", [&] { b.Cast<uint64_t>(); }},
  };
  for (const Row& row : rows) {
    // A new capture for each row, so that the single text expected below belongs to this call.
    TraceCapture trace({CRITICAL});
    TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetCcode(), 36u) << row.function;
    EXPECT_EQ(error.GetType(), 0u);
    EXPECT_EQ(error.GetMessageMask(), CRITICAL);
    EXPECT_STREQ(error.GetFile(), "sup++\\YHeapPtr");
    EXPECT_NE(error.GetLine(), 0u);
    EXPECT_STREQ(error.GetFunction(), row.function);
    ASSERT_EQ(trace.Texts().size(), 1u) << row.function;
    // The error is traced with the same text that the exception carries.
    EXPECT_EQ(trace.Texts()[0], error.what());
    EXPECT_EQ(Content(b), "abcd") << row.function;  // nothing changed
  }
  // ValidateOffset accepts the end position, 4 of 4, while CheckOffset asks for a byte that exists
  // and refuses it. The cast passes because the content is exactly as long as the four-byte type.
  EXPECT_NO_THROW(b.ValidateOffset(4));
  EXPECT_NO_THROW(b.Cast<uint32_t>());
}

TEST_F(YHeapPtrTest, ElementTypeNamesTheMember) {
  TraceCapture trace({CRITICAL});
  TQ::YHeapPtr<char> text;
  TQ::YHeapPtr<char16_t> wide;
  TQ::YHeapPtr<_tagGuid> guid;
  EXPECT_STREQ(Thrown([&] { text.ValidateOffset(1); }).GetFunction(),
               "TQ::YHeapPtr<char>::ValidateOffset");
  // Even offset 0 throws here, since a two-byte view does not fit into an empty buffer. The name
  // in the error says wchar_t although the element type is char16_t, so the text cannot be derived
  // from the C++ type name alone.
  EXPECT_STREQ(Thrown([&] { wide.RawOffset<char16_t>(0); }).GetFunction(),
               "TQ::YHeapPtr<wchar_t>::RawOffset");
  EXPECT_STREQ(Thrown([&] { guid.Copy(0, "x", 1); }).GetFunction(),
               "TQ::YHeapPtr<struct _tagGuid>::Copy");
}

TEST_F(YHeapPtrTest, OffsetQueries) {
  Bytes b = Make("abcd");
  const unsigned char* start = static_cast<const unsigned char*>(b.GetVoidPtr());
  EXPECT_TRUE(b.CheckOffset(3));
  EXPECT_FALSE(b.CheckOffset(4));
  // The result is an offset only for addresses inside the content. The end address, one before the
  // start and any query on an empty buffer give 0xFFFFFFFF, which callers must test before using
  // the value.
  EXPECT_EQ(b.PtrToOffset(start + 3), 3u);
  EXPECT_EQ(b.PtrToOffset(start + 4), 0xFFFFFFFFu);  // just past the content
  EXPECT_EQ(b.PtrToOffset(start - 1), 0xFFFFFFFFu);
  EXPECT_EQ(Bytes().PtrToOffset(start), 0xFFFFFFFFu);
}

TEST_F(YHeapPtrTest, MovesInsideTheBuffer) {
  // Expected contents with zero bytes are built with an explicit length, because a string made
  // from a literal alone would stop at the first zero. In the shrink rows the arguments are
  // destination, source and count: (1, 3, 2) on "012345" moves "345" down to offset 1 and drops
  // two bytes, giving "0345".
  struct Row {
    const char* name;
    std::string before;
    std::function<void(Bytes&)> change;
    std::string after;
  } rows[] = {
      {"grow at the end", "ab", [](Bytes& b) { b.GrowAtOffset(2, 3); }, std::string("ab\0\0\0", 5)},
      {"grow at the front", "ab", [](Bytes& b) { b.GrowAtOffset(0, 2); }, std::string("\0\0ab", 4)},
      {"insert", "abcd", [](Bytes& b) { b.InsertAtOffset(2, "XY", false); }, "abXYcd"},
      {"insert with terminator", "abcd", [](Bytes& b) { b.InsertAtOffset(2, "XY", true); },
       std::string("abXY\0cd", 7)},
      {"shrink at offset", "012345", [](Bytes& b) { b.ShrinkAtOffset(1, 3, 2); }, "0345"},
      {"shrink at the end", "012345", [](Bytes& b) { b.ShrinkAtOffset(4, 6, 2); }, "0123"},
      {"remove leading", "abcdef", [](Bytes& b) { b.RemoveLeadingData(2); }, "cdef"},
      {"remove none", "abc", [](Bytes& b) { b.RemoveLeadingData(0); }, "abc"},
      {"clear", "abc", [](Bytes& b) { b.Clear(); }, std::string(3, '\0')},
      {"copy", "abcdef", [](Bytes& b) { b.Copy(2, "XY", 2); }, "abXYef"},
      {"copy at 0", "abcdef", [](Bytes& b) { b.Copy("XY", 2); }, "XYcdef"},
  };
  for (const Row& row : rows) {
    Bytes b = Make(row.before);
    row.change(b);
    EXPECT_EQ(Content(b), row.after) << row.name;
  }

  // Removing everything keeps the block.
  Bytes all = Make("abc");
  // The size reaches 0 but the block is kept for reuse, unlike after Release.
  all.RemoveLeadingData(3);
  EXPECT_EQ(all.Size(), 0u);
  EXPECT_NE(all.GetVoidPtr(), nullptr);
}

TEST_F(YHeapPtrTest, MovesWithUnusableOffsetsAreRefused) {
  TraceCapture trace({CRITICAL});
  // The tail from source would run past the content, or the wrong bytes
  // would be dropped: refused, nothing moved.
  struct Row {
    // The count has to equal source minus destination, and source may not pass the size. {3, 1, 2}
    // runs backwards, {1, 3, 1} and {1, 3, 3} disagree with the gap of 2, and {1, 7, 6} has a
    // matching gap but starts beyond the six bytes.
    uint32_t destination, source, n;
  } shrinks[] = {{3, 1, 2}, {1, 3, 1}, {1, 3, 3}, {1, 7, 6}};
  for (const Row& row : shrinks) {
    Bytes b = Make("012345");
    EXPECT_EQ(Thrown([&] { b.ShrinkAtOffset(row.destination, row.source, row.n); }).GetCcode(), 36u)
        << row.destination << " " << row.source << " " << row.n;
    EXPECT_EQ(Content(b), "012345");
  }

  // An offset above the old size has no tail to move.
  Bytes b = Make("ab");
  // The offset may be at most the old size of 2, which would append. Only the first two bytes are
  // compared afterwards; the size is not part of this check.
  EXPECT_EQ(Thrown([&] { b.GrowAtOffset(3, 2); }).GetCcode(), 36u);
  EXPECT_EQ(Thrown([&] { b.GrowAtOffset(10, 2); }).GetCcode(), 36u);
  EXPECT_EQ(Content(b).substr(0, 2), "ab");
}

TEST_F(YHeapPtrTest, Base64) {
  // The RFC 4648 test vectors.
  struct Row {
    // Worked for "f": 0x66 is 01100110, which splits into 011001 (25, "Z") and 10 padded to 100000
    // (32, "g"), followed by two "=" to complete the group of four.
    std::string bytes, text;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="},
              {"fooba", "Zm9vYmE="},
              {"foobar", "Zm9vYmFy"}};
  for (const Row& row : rows) {
    EXPECT_EQ(std::string(Make(row.bytes).ConvertToBase64String()), row.text) << row.bytes;
    Bytes decoded;
    decoded.LoadFromBase64String(row.text.c_str());
    EXPECT_EQ(Content(decoded), row.bytes) << row.text;
  }

  // Every byte value survives the round trip.
  std::string all;
  // 256 is 85 * 3 + 1, so the text ends in a padded group as well. The leading zero byte shows
  // that the encoder goes by size and not by a terminator.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Bytes back;
  back.LoadFromBase64String(Make(all).ConvertToBase64String());
  EXPECT_EQ(Content(back), all);

  // Decoding stops where the text stops being base64.
  struct Decode {
    // A character carries six bits and only whole bytes are produced: a lone last character is too
    // little for one, two give 12 bits and one byte, three give 18 bits and two bytes.
    const char* text;
    std::string bytes;
  } decodes[] = {
      {"Zm9v=Zm9v", "foo"},                     // after the first "=" nothing counts
      {"Zm9v Zm9v", "foo"},                     // a blank ends it
      {"Zm9v\nZm9v", "foo"}, {"Zm9vY", "foo"},  // a final single character gives nothing
      {"Zg", "f"},                              // two characters give one byte
      {"Zm8", "fo"},         {"*Zm9v", ""},
  };
  for (const Decode& row : decodes) {
    // Starts with content so that decoding is seen to replace it, even in the row where the first
    // character already ends the text and nothing is decoded.
    Bytes decoded = Make("old content");
    decoded.LoadFromBase64String(row.text);
    EXPECT_EQ(Content(decoded), row.bytes) << row.text;
  }
}

TEST_F(YHeapPtrTest, Appending) {
  Bytes b = Make("ab");
  b.Add('c');
  b.Add(TQ::YString("de"));  // no terminator
  b.Add("fg", 2);
  b.CopyAndGrow("h", 1);
  EXPECT_EQ(Content(b), "abcdefgh");

  Bytes source = Make("123");
  // The cast to a const reference selects the form that copies; the std::move below selects the
  // one that leaves the source without a block.
  b.Add(static_cast<const Bytes&>(source));
  EXPECT_EQ(Content(source), "123");
  b.Add(std::move(source));
  EXPECT_EQ(source.GetVoidPtr(), nullptr);
  EXPECT_EQ(Content(b), "abcdefgh123123");

  // A buffer added to itself holds its old content twice.
  Bytes self = Make("xyz");
  // The first doubling, 3 to 6 bytes, fits the capacity of 8, but the second needs 12 and
  // reallocates. A source pointer fetched before the growth would then point into the old block,
  // and the moving form must not release the buffer it has just filled.
  self.Add(static_cast<const Bytes&>(self));
  EXPECT_EQ(Content(self), "xyzxyz");
  self.Add(std::move(self));
  EXPECT_EQ(Content(self), "xyzxyzxyzxyz");

  Bytes empty;
  // Adding nothing to nothing takes no block.
  empty.Add(Bytes());
  EXPECT_EQ(empty.GetVoidPtr(), nullptr);
}

TEST_F(YHeapPtrTest, CopyAndResizeForms) {
  Bytes b = Make("old content");
  b.CopyAndResize("new", 3);
  EXPECT_EQ(Content(b), "new");

  Bytes source = Make("0123456789");
  // The arguments after the source are length and then source offset: 4 bytes from offset 3 are
  // "3456".
  b.CopyAndResize(source, 4, 3);
  EXPECT_EQ(Content(b), "3456");
  // A non-zero offset keeps the bytes in front of it.
  b.CopyAndResize(2, source, 3, 7);
  EXPECT_EQ(Content(b), "34789");
  b.CopyAndResize(1, "XY", 2);
  EXPECT_EQ(Content(b), "3XY");

  // The source range is tested on the source, after the resize.
  TraceCapture trace({CRITICAL});
  // 8 + 4 = 12 exceeds the ten source bytes. By then b has been resized from 3 to 4, so this
  // failure does not restore the target's earlier size.
  TQ::YError error = Thrown([&] { b.CopyAndResize(source, 4, 8); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_STREQ(error.GetFunction(), "TQ::YHeapPtr<unsigned char>::RawOffset");
  EXPECT_EQ(b.Size(), 4u);
}

TEST_F(YHeapPtrTest, CopiesAndMoves) {
  Bytes source(Make("payload"));
  TQ::YHeapPtr<unsigned char> flagged(3, "Sup++: Flagged", SVC_MEMORY_PAGE);

  Bytes copy(source);
  EXPECT_EQ(Content(copy), "payload");
  EXPECT_NE(copy.GetVoidPtr(), source.GetVoidPtr());
  Bytes flaggedCopy(flagged);
  EXPECT_STREQ(flaggedCopy.GetClassTag(), "Sup++: Flagged");
  EXPECT_EQ(flaggedCopy.GetFlags(), 0u);
  // Three bytes would have taken a 4096-byte page had the flag come along.
  EXPECT_EQ(flaggedCopy.Size(false), 8u);  // heap rounding: the flags are not copied

  const void* block = source.GetVoidPtr();
  Bytes moved(std::move(source));
  // Moving hands over the block itself, so pointers into it stay valid and nothing is copied.
  EXPECT_EQ(moved.GetVoidPtr(), block);
  EXPECT_EQ(source.GetVoidPtr(), nullptr);

  // Assignments keep the target's own description and flags.
  Bytes target(4, "Sup++: Target");
  target = copy;
  EXPECT_EQ(Content(target), "payload");
  EXPECT_STREQ(target.GetClassTag(), "Sup++: Target");
  target = Bytes();  // from an empty buffer: no block
  EXPECT_EQ(target.GetVoidPtr(), nullptr);
  // Self-assignment must not release before it has copied. The target is empty at this point, so
  // it is the next statement, on a buffer with content, that would lose data.
  target = target;
  copy = static_cast<Bytes&>(copy);
  EXPECT_EQ(Content(copy), "payload");

  // The moved-in block replaces the old one, which is freed.
  uint32_t before = LiveBlocks();
  copy = std::move(moved);
  EXPECT_EQ(LiveBlocks(), before - 1);
  EXPECT_EQ(copy.GetVoidPtr(), block);
  EXPECT_EQ(moved.GetVoidPtr(), nullptr);

  Bytes other = Make("other");
  copy.Swap(other);
  EXPECT_EQ(Content(copy), "other");
  EXPECT_EQ(Content(other), "payload");
  // Swapping with an empty buffer passes the emptiness across. Blocks change owners while each
  // buffer keeps its own name.
  copy.Swap(target);
  EXPECT_EQ(copy.GetVoidPtr(), nullptr);
  EXPECT_EQ(Content(target), "other");
  EXPECT_STREQ(target.GetClassTag(), "Sup++: Target");
}

TEST_F(YHeapPtrTest, StoringThroughTheBlockAddress) {
  Bytes b;
  void* block = nullptr;
  // The block has to come from the memory service because the buffer will free it there. No size
  // is handed over: the 6 bytes read back are known from the block.
  ASSERT_EQ(Rel_SvcAllocateMemory(6, 0, "Sup++: Stored", &block), 0u);
  std::memcpy(block, "stored", 6);
  *&b = static_cast<unsigned char*>(block);
  EXPECT_EQ(Content(b), "stored");  // the buffer owns it now
}

TEST_F(YHeapPtrTest, SizesPastThirtyTwoBitsAreRefused) {
  TraceCapture trace({CRITICAL});
  Bytes b = Make("abc");
  // Each sum would wrap to a small number in 32 bits: 3 + 0xFFFFFFFF is 2, 3 + 0xFFFFFFFE is 1, 2
  // + 0xFFFFFFFE is 0, and index 0xFFFFFFFF needs size 0. The refusal has to come before data is
  // read, since "x" is far shorter than the length claims.
  EXPECT_EQ(Thrown([&] { b.Grow(0xFFFFFFFF); }).GetCcode(), 36u);
  EXPECT_EQ(Thrown([&] { b.Add("x", 0xFFFFFFFE); }).GetCcode(), 36u);
  EXPECT_EQ(Thrown([&] { b.CopyAndResize(2, "x", 0xFFFFFFFE); }).GetCcode(), 36u);
  EXPECT_EQ(Thrown([&] { b[0xFFFFFFFF]; }).GetCcode(), 36u);
  TQ::YHeapPtr<uint32_t> words;
  // The index itself fits, but 0x40000000 * 4 is 2^32, so the byte count is what overflows.
  EXPECT_EQ(Thrown([&] { words[0x40000000]; }).GetCcode(), 36u);
  EXPECT_EQ(Content(b), "abc");
  EXPECT_EQ(words.GetVoidPtr(), nullptr);
}

TEST_F(YHeapPtrTest, MemoryFailureKeepsTheContentAndWritesNoTrace) {
  Bytes b = Make("keep");
  const void* block = b.GetVoidPtr();
  TraceCapture trace({CRITICAL});
  OsdAllocationFailureHook previous = OsdSetAllocationFailureHook(FailEveryAllocation);
  TQ::YError error = Thrown([&] { b.Grow(100); });
  TQ::YError fromConstructor = Thrown([] { Bytes big(64); });
  // The hook is global, so it is put back before anything else needs memory.
  OsdSetAllocationFailureHook(previous);

  // Unlike a range error, this one carries no file or function and leaves no trace text.
  EXPECT_EQ(error.GetCcode(), 14u);
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(error.GetFile(), "");
  EXPECT_STREQ(error.GetFunction(), "");
  EXPECT_EQ(fromConstructor.GetCcode(), 14u);
  EXPECT_TRUE(trace.Texts().empty());
  // Growth must obtain the new block before giving up the old one, otherwise the content would be
  // gone after the throw.
  EXPECT_EQ(b.GetVoidPtr(), block);
  EXPECT_EQ(Content(b), "keep");
}

// The members reach Release through the virtual table, so a subclass that
// owns its block differently is honoured by the inherited members.
class CountingRelease : public Bytes {
 public:
  CountingRelease() : Bytes("Sup++: Counting") {}
  // Counts, then lets the base free the block. A release made by the base destructor is not
  // counted, because the override is no longer reachable at that stage.
  void Release() override {
    ++releases;
    Bytes::Release();
  }
  int releases = 0;
};

TEST_F(YHeapPtrTest, InheritedMembersCallTheOverride) {
  CountingRelease target;
  target.Add("abc", 3);
  // The implicit assignment of the subclass hides the inherited one, so the base operator is
  // called through a base reference.
  Bytes& asBase = target;
  const Bytes empty;
  asBase = empty;  // the copy assignment from an empty buffer releases
  EXPECT_EQ(target.releases, 1);

  CountingRelease source;
  source.Add("xy", 2);
  Bytes sink;
  sink.Add(std::move(static_cast<Bytes&>(source)));
  // The appended source is emptied through its own override, exactly once.
  EXPECT_EQ(source.releases, 1);
  EXPECT_EQ(Content(sink), "xy");
}

}  // namespace
