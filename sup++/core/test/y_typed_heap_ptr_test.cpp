/*
 * Checks two owners of raw memory: a heap buffer whose sizes are in bytes while its counts and
 * indexes are in records, and a pointer to local memory that a caller fills through an out
 * parameter. The buffer tests cover rounding, growth by index and the element type named in range
 * errors. The pointer tests compare the platform's counters before and after, to show that each
 * block is freed exactly once. A shared fixture starts the memory list and requires the number of
 * live blocks to return to where it began.
 */
#include "sup++/core/y_typed_heap_ptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/local_memory.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_local_memory_ptr.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YHeapPtr;
using TQ::YLocalMemoryPointer;

uint32_t LiveBlocks() { return SvcGetGlobalDataEx()->memoryLiveCount; }

// The list must be up before a test allocates. A test's local buffers are destroyed before
// TearDown, so any block still counted there was leaked.
class YTypedHeapPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    // Compared as a difference, because the count need not start at zero.
    startBlocks = LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(LiveBlocks(), startBlocks);
    EXPECT_EQ(PrvDeinitMemoryList(), 0u);
  }
  uint32_t startBlocks = 0;
};

// Count divides the content by the record's own size, rounding down.
template <typename T>
void ExpectCounts() {
  // For a 12-byte record, 24 bytes count as 2, 23 as 1 and 11 as 0. With char the last step is a
  // buffer of 0 bytes, which also counts as 0.
  const uint32_t size = sizeof(T);
  YHeapPtr<T> buffer;
  EXPECT_EQ(buffer.Count(), 0u);
  buffer.Resize(2 * size, false);
  EXPECT_EQ(buffer.Count(), 2u);
  buffer.Resize(2 * size - 1, false);
  EXPECT_EQ(buffer.Count(), 1u);
  buffer.Resize(size - 1, false);
  EXPECT_EQ(buffer.Count(), 0u);
}

TEST_F(YTypedHeapPtrTest, CountIsInRecords) {
  ExpectCounts<char>();
  ExpectCounts<char16_t>();
  ExpectCounts<_SECURITY_DESCRIPTOR>();
  ExpectCounts<_ACL>();
  ExpectCounts<_SID>();
  ExpectCounts<_tagREPARSE_DATA_BUFFER>();
  ExpectCounts<_tagDTBOBJ_SEL>();
  // The constructor takes bytes, not records.
  YHeapPtr<_SECURITY_DESCRIPTOR> descriptor(40);
  EXPECT_EQ(descriptor.Count(), 1u);  // 40 bytes a record on this build
}

TEST_F(YTypedHeapPtrTest, IndexingGrowsByWholeRecords) {
  YHeapPtr<_SID> sids;
  // Indexing a writable buffer past its end enlarges it to hold that record: (1 + 1) * 12 = 24
  // bytes. Growth may move the block, so pointers from earlier indexing should not be kept across
  // it.
  _SID* second = sids[1];
  EXPECT_EQ(sids.Size(), 24u);
  EXPECT_EQ(
      reinterpret_cast<unsigned char*>(second) - static_cast<unsigned char*>(sids.GetVoidPtr()),
      12);
  const YHeapPtr<_SID>& view = sids;
  // A const buffer cannot grow, so a record beyond the end is null and has to be tested for.
  EXPECT_EQ(view[2], nullptr);

  YHeapPtr<_tagDTBOBJ_SEL> points;
  // Three records of 20 bytes give 60; the two before the indexed one come into being as well.
  points[2]->flags = 0x4000000;
  EXPECT_EQ(points.Size(), 60u);
  EXPECT_EQ(points.Count(), 3u);
  // Goes through the conversion to a plain pointer, where indexing neither checks nor grows.
  const _tagDTBOBJ_SEL* records = points;
  EXPECT_EQ(records[2].flags, 0x4000000u);

  YHeapPtr<_tagREPARSE_DATA_BUFFER> reparse(64);
  reparse->ReparseTag = 0xA000000C;
  EXPECT_EQ(static_cast<_tagREPARSE_DATA_BUFFER*>(reparse)->ReparseTag, 0xA000000Cu);
}

TEST_F(YTypedHeapPtrTest, RangeErrorsNameTheElementType) {
  TraceCapture trace;
  // Each call oversteps its buffer; Copy does so by the sum, 2 + 3 = 5 in 4 bytes. The expected
  // names are fixed text: char16_t appears as wchar_t, and records carry the word struct.
  struct {
    std::function<void()> call;
    const char* function;
  } const rows[] = {
      {[] { YHeapPtr<char>(4).RawOffset<char>(5); }, "TQ::YHeapPtr<char>::RawOffset"},
      {[] { YHeapPtr<char>(4).ValidateOffset(5); }, "TQ::YHeapPtr<char>::ValidateOffset"},
      {[] { YHeapPtr<char>(4).RemoveLeadingData(5); }, "TQ::YHeapPtr<char>::RemoveLeadingData"},
      {[] { YHeapPtr<char>(4).Copy(2, "abc", 3); }, "TQ::YHeapPtr<char>::Copy"},
      {[] { YHeapPtr<char16_t>(2).RawOffset<char16_t>(2); }, "TQ::YHeapPtr<wchar_t>::RawOffset"},
      {[] { YHeapPtr<_SID>(8).RawOffset<unsigned char>(9); },
       "TQ::YHeapPtr<struct _SID>::RawOffset"},
      {[] { YHeapPtr<_ACL>(8).ValidateOffset(9); }, "TQ::YHeapPtr<struct _ACL>::ValidateOffset"},
      {[] { YHeapPtr<_SECURITY_DESCRIPTOR>().Copy(0, "x", 1); },
       "TQ::YHeapPtr<struct _SECURITY_DESCRIPTOR>::Copy"},
      {[] { YHeapPtr<_tagREPARSE_DATA_BUFFER>(4).RemoveLeadingData(8); },
       "TQ::YHeapPtr<struct _tagREPARSE_DATA_BUFFER>::RemoveLeadingData"},
      {[] { YHeapPtr<_tagDTBOBJ_SEL>().RawOffset<unsigned char>(1); },
       "TQ::YHeapPtr<struct _tagDTBOBJ_SEL>::RawOffset"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.function);
    // The temporary buffer in each row is destroyed as the exception leaves the call, so the
    // fixture's block count still comes out even.
    TQ::YError error = Thrown(row.call);
    EXPECT_EQ(error.GetCcode(), SVC_BAD_ARGUMENT);
    EXPECT_STREQ(error.GetFunction(), row.function);
  }
}

// Keeps the block check of the base fixture, while the tests below count local memory separately.
class YLocalMemoryPointerTest : public YTypedHeapPtrTest {};

TEST_F(YLocalMemoryPointerTest, NeverFilledFreesNothing) {
  // Read before the scope and compared after it, so both the explicit Release and the destructor
  // are covered.
  const uint64_t calls = platform::LocalMemoryFreeCalls();
  {
    YLocalMemoryPointer<_SECURITY_DESCRIPTOR> descriptor;
    EXPECT_EQ(static_cast<_SECURITY_DESCRIPTOR*>(descriptor), nullptr);
    EXPECT_STREQ(descriptor.GetClassTag(), "Sup++: Local memory buffer");
    EXPECT_EQ(descriptor.GetFlags(), 0u);
    descriptor.Release();
  }
  EXPECT_EQ(platform::LocalMemoryFreeCalls(), calls);
}

TEST_F(YLocalMemoryPointerTest, FilledThroughTheOutParameterAndFreedOnce) {
  const uint64_t outstanding = platform::LocalMemoryOutstanding();
  const uint64_t calls = platform::LocalMemoryFreeCalls();
  {
    // What a Windows call that allocates its result does with the pointer.
    YLocalMemoryPointer<_SID> sid;
    // Taking the address yields the place where the raw pointer is stored, not the address of the
    // wrapper. Whatever is written there belongs to the wrapper from then on.
    _SID** out = &sid;
    *out = static_cast<_SID*>(platform::LocalMemoryAllocate(sizeof(_SID)));
    ASSERT_NE(static_cast<_SID*>(sid), nullptr);
    static_cast<_SID*>(sid)->Revision = 1;
    EXPECT_EQ(platform::LocalMemoryOutstanding(), outstanding + 1);

    // Release frees the block and sets the pointer to null, which is what makes the second Release
    // and the destructor harmless.
    sid.Release();
    EXPECT_EQ(static_cast<_SID*>(sid), nullptr);
    EXPECT_EQ(platform::LocalMemoryOutstanding(), outstanding);
    sid.Release();  // nothing more to free
  }
  // One free for three chances: two Release calls and the destructor.
  EXPECT_EQ(platform::LocalMemoryFreeCalls(), calls + 1);

  {
    // This time no Release is called, so the second free counted below can only come from the
    // destructor.
    YLocalMemoryPointer<_ACL> acl;
    *&acl = static_cast<_ACL*>(platform::LocalMemoryAllocate(sizeof(_ACL)));
  }  // the destructor gives it back
  EXPECT_EQ(platform::LocalMemoryOutstanding(), outstanding);
  EXPECT_EQ(platform::LocalMemoryFreeCalls(), calls + 2);
}

}  // namespace
