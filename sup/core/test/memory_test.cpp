/*
 * Tests the tracked allocator, which puts a header with guard, sizes and description before a
 * block and a second guard behind it, and keeps live blocks on a global list with running totals.
 * The tests call the public functions and then look into the header and the global counters
 * directly, so they depend on the exact layout. Counters are compared with values taken in SetUp.
 * TearDown shuts the memory list down and expects no leak report, so a test has to release what it
 * allocated or bring the list up again itself.
 */
#include "sup/core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/osd/osd_memory.h"
#include "sup/trace/trace.h"
#include "support/trace_capture.h"

namespace {

_tagSYSGLB* G() { return SvcGetGlobalDataEx(); }

// The pointer-sized slot right before the user data leads back to the header, so one read finds
// it. The result is valid only until the block is released.
_tagSYSMEM_HDR* HeaderOf(void* user) {
  return *reinterpret_cast<_tagSYSMEM_HDR**>(static_cast<char*>(user) - sizeof(void*));
}

// The description text begins directly behind the header structure.
const char* DescriptionOf(_tagSYSMEM_HDR* header) {
  return reinterpret_cast<const char*>(header + 1);
}

bool FailEveryAllocation(size_t, uint32_t) { return true; }

// Makes the OS layer refuse every allocation while in scope.
struct RefuseAllocations {
  // Keeps the hook that was installed before, so that the destructor can put it back and
  // allocations work again after the scope.
  RefuseAllocations() : previous(OsdSetAllocationFailureHook(FailEveryAllocation)) {}
  ~RefuseAllocations() { OsdSetAllocationFailureHook(previous); }
  OsdAllocationFailureHook previous;
};

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    // Baselines for the tests, which check differences because blocks from outside the test may
    // already be live.
    startCount = G()->memoryLiveCount;
    startBytes = G()->memoryLiveBytes;
  }
  // Every test gives back what it took: the shutdown report must be empty.
  void TearDown() override {
    // The capture has to exist before the shutdown call to catch the lines it writes.
    TraceCapture trace({RESOURCE});
    EXPECT_EQ(PrvDeinitMemoryList(), 0u);
    // The streamed part is evaluated only if the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(trace.Texts().empty()) << trace.Texts().front();
  }
  uint32_t startCount = 0;
  uint64_t startBytes = 0;
};

TEST_F(MemoryTest, SizesAndAlignmentFollowTheFlags) {
  // Sizes round up to a multiple of 8, as in 10 to 16 or 1 to 8, and with the page flag to a
  // multiple of 4096, as in 4097 to 8192. Size 0 stays 0 and still yields a block.
  struct Row {
    uint32_t size, flags, aligned;
  } rows[] = {{10, 0, 16},
              {16, 0, 16},
              {0, 0, 0},
              {1, SVC_MEMORY_PAGE, 4096},
              {4097, SVC_MEMORY_PAGE, 8192},
              {1, SVC_MEMORY_NO_ZERO, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "size " << row.size << " flags " << row.flags);
    void* p = nullptr;
    ASSERT_EQ(Rel_SvcAllocateMemory(row.size, row.flags, "Sup: Test", &p), 0u);
    uint32_t alignment = row.flags & SVC_MEMORY_PAGE ? 4096 : 8;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    uint32_t size = 99;
    EXPECT_EQ(SvcGetMemorySize(p, &size), 0u);
    // This call gives the size asked for, while the Ex form below gives the rounded one.
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(SvcGetMemorySizeEx(p, 0, &size), 0u);
    EXPECT_EQ(size, row.aligned);
    // The byte total counts rounded sizes: a request for 10 adds 16.
    EXPECT_EQ(G()->memoryLiveBytes, startBytes + row.aligned);
    // Zeroing covers the padding too, so all 16 bytes are checked for a request of 10. Blocks with
    // the no-zero flag promise no content, and size 0 has nothing to compare.
    if (!(row.flags & SVC_MEMORY_NO_ZERO) && row.aligned) {
      std::vector<char> zeros(row.aligned);
      EXPECT_EQ(memcmp(p, zeros.data(), row.aligned), 0);
    }
    memset(p, 0xAB, row.aligned);  // the whole aligned area is the caller's
    EXPECT_EQ(Rel_SvcReleaseMemory(p), 0u);
  }
}

TEST_F(MemoryTest, HeaderNamesTheBlockAndGuardsItsEnds) {
  void* p = nullptr;
  // The path mixes both kinds of slash, so finding the last component has to honour either one.
  ASSERT_EQ(Dbg_SvcAllocateMemory("C:\\src\\sup/file/record_cache.cpp", 77, 10, 0,
                                  "Sup: Record Cache", &p),
            0u);
  _tagSYSMEM_HDR* h = HeaderOf(p);
  EXPECT_EQ(h->guard, SVC_MEMORY_GUARD);
  EXPECT_EQ(h->user, p);
  // The end guard follows the rounded size and not the requested one: offset 16 for a request of
  // 10.
  EXPECT_EQ(h->endGuard, reinterpret_cast<uint32_t*>(static_cast<char*>(p) + 16));
  EXPECT_EQ(*h->endGuard, SVC_MEMORY_GUARD);
  EXPECT_EQ(h->requestedSize, 10u);
  EXPECT_EQ(h->alignedSize, 16u);
  EXPECT_EQ(h->flags, 0u);
  EXPECT_EQ(h->line, 77u);
  // "Sup: Record Cache" + NUL is 18 bytes, padded to 20; the file name keeps
  // its last component only.
  const char* description = DescriptionOf(h);
  EXPECT_STREQ(description, "Sup: Record Cache");
  EXPECT_EQ(description[18], 0);
  EXPECT_EQ(description[19], 0);
  EXPECT_STREQ(description + 20, "record_cache.cpp");
  // New blocks go to the end of the global list. The cast works because the list link is at the
  // start of the header.
  EXPECT_EQ(G()->memoryList.last, reinterpret_cast<_tagSYSITEM*>(h));

  char buffer[64];
  uint32_t aligned = 0;
  EXPECT_EQ(SvcGetMemoryDescription(p, sizeof buffer, buffer, &aligned), 0u);
  EXPECT_STREQ(buffer, "Sup: Record Cache");
  EXPECT_EQ(aligned, 16u);
  EXPECT_EQ(Rel_SvcReleaseMemory(p), 0u);
}

TEST_F(MemoryTest, MissingDescriptionAndFileHaveDefaults) {
  void* p = nullptr;
  ASSERT_EQ(Dbg_SvcAllocateMemory(nullptr, 5, 4, 0, nullptr, &p), 0u);
  EXPECT_STREQ(DescriptionOf(HeaderOf(p)), "Sup: Unknown");
  // "Sup: Unknown" and its NUL take 13 bytes, padded to 16, so the file name starts at offset 16;
  // with no file given it is empty.
  EXPECT_STREQ(DescriptionOf(HeaderOf(p)) + 16, "");
  EXPECT_EQ(Rel_SvcReleaseMemory(p), 0u);
}

TEST_F(MemoryTest, DescriptionCopyKeepsWholeCharacters) {
  void* p = nullptr;
  ASSERT_EQ(SvcAllocateMemory(8, 0,
                              "Sup: \xE2\x82\xAC"
                              "uro",
                              &p),
            0u);
  char buffer[8];
  // Filled with x so that a missing terminator would show in the comparison.
  memset(buffer, 'x', sizeof buffer);
  // The size passed is 7 although the buffer has 8 bytes. The text before the euro sign takes 5 of
  // them, and the 2 left must also hold the NUL.
  EXPECT_EQ(SvcGetMemoryDescription(p, 7, buffer, nullptr), 0u);
  EXPECT_STREQ(buffer, "Sup: ");  // the euro sign needs 3 of the 2 bytes left
  EXPECT_EQ(SvcReleaseMemory(p), 0u);
}

TEST_F(MemoryTest, TotalsAndPeaksFollowLiveBlocks) {
  // Peaks only rise while blocks come and go, so they are set back to the current level; otherwise
  // a higher peak from earlier work would hide this test's own.
  G()->memoryPeakCount = G()->memoryLiveCount;
  G()->memoryPeakBytes = G()->memoryLiveBytes;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(SvcAllocateMemory(10, 0, "Sup: A", &a), 0u);
  ASSERT_EQ(SvcAllocateMemory(1, SVC_MEMORY_PAGE, "Sup: B", &b), 0u);
  EXPECT_EQ(G()->memoryLiveCount, startCount + 2);
  EXPECT_EQ(G()->memoryLiveBytes, startBytes + 16 + 4096);
  EXPECT_EQ(SvcReleaseMemory(b), 0u);
  EXPECT_EQ(SvcReleaseMemory(a), 0u);
  EXPECT_EQ(G()->memoryLiveCount, startCount);
  EXPECT_EQ(G()->memoryLiveBytes, startBytes);
  // The peaks keep the level at which both blocks were live, although both are gone by now.
  EXPECT_EQ(G()->memoryPeakCount, startCount + 2);
  EXPECT_EQ(G()->memoryPeakBytes, startBytes + 16 + 4096);
}

TEST_F(MemoryTest, NullPointersAreHarmless) {
  uint32_t size = 7;
  char buffer[4] = "abc";
  // Starts as a non-null pointer, so the null written by the duplicate call is visible.
  void* out = &size;
  EXPECT_EQ(Rel_SvcReleaseMemory(nullptr), 0u);
  EXPECT_EQ(SvcGetMemorySizeEx(nullptr, 0, &size), 0u);
  EXPECT_EQ(size, 0u);
  size = 7;
  // With a null block neither output is touched, unlike the size query above, which writes 0.
  EXPECT_EQ(SvcGetMemoryDescription(nullptr, sizeof buffer, buffer, &size), 0u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(SvcDuplicateMemory(nullptr, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(SvcCheckHeap(), 0u);
}

TEST_F(MemoryTest, SecondReleaseGives11AndCountsAnError) {
  void* p = nullptr;
  ASSERT_EQ(SvcAllocateMemory(24, 0, "Sup: Twice", &p), 0u);
  uint32_t errors = G()->memoryReleaseErrors;
  EXPECT_EQ(SvcReleaseMemory(p), 0u);
  EXPECT_EQ(SvcReleaseMemory(p), SVC_NOT_TRACKED);
  // The failed release only adds an error. The live totals checked next must not be reduced a
  // second time for the same block.
  EXPECT_EQ(G()->memoryReleaseErrors, errors + 1);
  EXPECT_EQ(G()->memoryLiveCount, startCount);
  EXPECT_EQ(G()->memoryLiveBytes, startBytes);
}

TEST_F(MemoryTest, ForeignOrOverwrittenHeaderGives11AndChangesNothing) {
  // A buffer whose back pointer leads to a header without the guard.
  alignas(8) unsigned char fakeHeader[sizeof(_tagSYSMEM_HDR)] = {};
  alignas(8) unsigned char foreign[48] = {};
  void* back = fakeHeader;
  // Bytes 8 to 15 lie right before the user pointer at 16, which is where the back pointer is
  // looked up.
  memcpy(foreign + 8, &back, sizeof back);
  void* user = foreign + 16;
  // An odd pointer into a buffer whose "back pointer" is odd as well.
  void* odd = fakeHeader + 1;
  // The same layout at odd addresses: the user pointer is at offset 33 and its back pointer starts
  // at 25.
  memcpy(foreign + 25, &odd, sizeof odd);
  void* unaligned = foreign + 33;

  void* live = nullptr;
  ASSERT_EQ(SvcAllocateMemory(16, 0, "Sup: Live", &live), 0u);
  _tagSYSMEM_HDR* h = HeaderOf(live);
  // The third case is a real block that is refused solely because its front guard no longer
  // matches.
  h->guard = 0x55555555;  // overwritten in front

  for (void* p : {user, unaligned, live}) {
    uint32_t releaseErrors = G()->memoryReleaseErrors;
    uint32_t allocErrors = G()->memoryAllocErrors;
    uint32_t size = 1;
    // Starts equal to p: a refused resize or expand has to leave it alone, while a refused
    // duplicate sets it to null.
    void* q = p;
    EXPECT_EQ(SvcReleaseMemory(p), SVC_NOT_TRACKED);
    EXPECT_EQ(G()->memoryReleaseErrors, releaseErrors + 1);
    EXPECT_EQ(SvcResizeMemory(64, 0, "Sup: Grown", &q), SVC_NOT_TRACKED);
    EXPECT_EQ(SvcExpandMemory(64, 0, "Sup: Grown", &q), SVC_NOT_TRACKED);
    // Resize and expand count as allocation errors, one each per pointer, and not as release
    // errors.
    EXPECT_EQ(G()->memoryAllocErrors, allocErrors + 2);
    EXPECT_EQ(q, p);
    EXPECT_EQ(SvcGetMemorySize(p, &size), SVC_NOT_TRACKED);
    EXPECT_EQ(SvcDuplicateMemory(p, &q), SVC_NOT_TRACKED);
    EXPECT_EQ(q, nullptr);
  }
  EXPECT_EQ(G()->memoryLiveCount, startCount + 1);
  // With the guard back in place the block is accepted again. Left as it was, it could not be
  // released here and TearDown would find it still live.
  h->guard = SVC_MEMORY_GUARD;
  EXPECT_EQ(SvcReleaseMemory(live), 0u);
}

TEST_F(MemoryTest, DamagedEndGuardStillReleases) {
  void* p = nullptr;
  ASSERT_EQ(SvcAllocateMemory(16, 0, "Sup: Overrun", &p), 0u);
  // A request of 16 needs no padding, so this byte is the first one of the end guard. The release
  // still succeeds and corrects the totals.
  static_cast<char*>(p)[16] = 0;  // one byte past the user data
  EXPECT_EQ(SvcReleaseMemory(p), 0u);
  EXPECT_EQ(G()->memoryLiveCount, startCount);
}

TEST_F(MemoryTest, ResizeAndExpandKeepOrReplaceTheBlock) {
  // Resize keeps the block only if the rounded size stays the same: 24 to 17 still rounds to 24,
  // but 24 to 16 does not. Expand keeps it whenever the new size fits, so 64 to 32 stays a 64-byte
  // block with 32 requested. Resizing to 0 gives a new, empty block and not a null pointer.
  struct Row {
    uint32_t size;
    bool expand;
    uint32_t newSize;
    bool kept;
    uint32_t aligned, requested;
  } rows[] = {
      {16, false, 12, true, 16, 12}, {16, false, 40, false, 40, 40}, {64, true, 32, true, 64, 32},
      {16, false, 0, false, 0, 0},   {16, true, 0, true, 16, 0},     {16, true, 17, false, 24, 17},
      {24, false, 17, true, 24, 17}, {24, false, 16, false, 16, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.size << (row.expand ? " expand " : " resize ") << row.newSize);
    void* p = nullptr;
    ASSERT_EQ(SvcAllocateMemory(row.size, 0, "Sup: Old", &p), 0u);
    // Values start at 1, so copied bytes differ from the zeros expected behind them.
    for (uint32_t i = 0; i < row.size; ++i) static_cast<unsigned char*>(p)[i] = i + 1;
    void* q = p;
    uint32_t status = row.expand ? SvcExpandMemory(row.newSize, 0, "Sup: New", &q)
                                 : SvcResizeMemory(row.newSize, 0, "Sup: New", &q);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(q == p, row.kept);
    uint32_t size = 0;
    EXPECT_EQ(SvcGetMemorySizeEx(q, 0, &size), 0u);
    EXPECT_EQ(size, row.aligned);
    EXPECT_EQ(SvcGetMemorySize(q, &size), 0u);
    EXPECT_EQ(size, row.requested);
    // A new block has the old content up to the new size, zeros after it.
    uint32_t copied = row.kept ? row.size : std::min(row.size, row.newSize);
    for (uint32_t i = 0; i < row.aligned; ++i)
      ASSERT_EQ(static_cast<unsigned char*>(q)[i], i < copied ? i + 1 : 0) << "byte " << i;
    if (!row.kept) EXPECT_STREQ(DescriptionOf(HeaderOf(q)), "Sup: New");
    // One block more than at the start, whether kept or replaced, which shows that a replacement
    // also frees the old block.
    EXPECT_EQ(G()->memoryLiveCount, startCount + 1);
    EXPECT_EQ(SvcReleaseMemory(q), 0u);
  }
}

TEST_F(MemoryTest, ResizeOfNullAllocates) {
  void* p = nullptr;
  ASSERT_EQ(Rel_SvcResizeMemory(10, 0, "Sup: Fresh", &p), 0u);
  ASSERT_NE(p, nullptr);
  uint32_t size = 0;
  EXPECT_EQ(SvcGetMemorySize(p, &size), 0u);
  EXPECT_EQ(size, 10u);
  // The Rel form records no source position, so the line is 0.
  EXPECT_EQ(HeaderOf(p)->line, 0u);
  EXPECT_EQ(Rel_SvcReleaseMemory(p), 0u);
}

TEST_F(MemoryTest, RefusedAllocationGives14AndLeavesEverythingAsItWas) {
  void* p = nullptr;
  ASSERT_EQ(SvcAllocateMemory(16, 0, "Sup: Kept", &p), 0u);
  memset(p, 0x5A, 16);
  uint32_t errors = G()->memoryAllocErrors;
  {
    // Lives in a block of its own so that normal allocation is back before the checks and the
    // release below.
    RefuseAllocations refuse;
    // Starts non-null to show that a refused allocation clears the output; a refused resize
    // further down keeps the old pointer.
    void* fresh = &errors;
    EXPECT_EQ(SvcAllocateMemory(8, 0, "Sup: Refused", &fresh), SVC_OUT_OF_MEMORY);
    EXPECT_EQ(fresh, nullptr);
    void* q = p;
    EXPECT_EQ(SvcResizeMemory(100, 0, "Sup: Refused", &q), SVC_OUT_OF_MEMORY);
    EXPECT_EQ(q, p);
    q = nullptr;
    EXPECT_EQ(SvcDuplicateMemory(p, &q), SVC_OUT_OF_MEMORY);
    EXPECT_EQ(q, nullptr);
  }
  // One error each for the allocation, the resize and the duplicate.
  EXPECT_EQ(G()->memoryAllocErrors, errors + 3);
  EXPECT_EQ(G()->memoryLiveCount, startCount + 1);
  uint32_t size = 0;
  EXPECT_EQ(SvcGetMemorySize(p, &size), 0u);
  EXPECT_EQ(size, 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0x5A);
  EXPECT_EQ(SvcReleaseMemory(p), 0u);
}

TEST_F(MemoryTest, SizeThatCannotBeRoundedIsOutOfMemory) {
  // Rounding 0xFFFFFFFF up to a multiple of 8 or 4096 does not fit in 32 bits. Unnoticed, it would
  // wrap to 0 and produce a block far too small for the request.
  for (uint32_t flags : {0u, static_cast<uint32_t>(SVC_MEMORY_PAGE)}) {
    void* p = &flags;
    uint32_t errors = G()->memoryAllocErrors;
    EXPECT_EQ(SvcAllocateMemory(0xFFFFFFFFu, flags, "Sup: Huge", &p), SVC_OUT_OF_MEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(G()->memoryAllocErrors, errors + 1);
  }
}

TEST_F(MemoryTest, DuplicateCopiesAlignedBytesIntoAHeapBlock) {
  void* p = nullptr;
  ASSERT_EQ(SvcAllocateMemory(10, SVC_MEMORY_PAGE, "Sup: Source", &p), 0u);
  memcpy(p, "0123456789", 10);
  void* copy = nullptr;
  ASSERT_EQ(SvcDuplicateMemory(p, &copy), 0u);
  ASSERT_NE(copy, p);
  _tagSYSMEM_HDR* h = HeaderOf(copy);
  EXPECT_EQ(h->flags, 0u);
  // The copy takes the rounded size of the source as its requested size, so 10 becomes 4096. It
  // does not take over the page flag, as the zero flags above show.
  EXPECT_EQ(h->requestedSize, 4096u);
  EXPECT_EQ(h->alignedSize, 4096u);
  EXPECT_STREQ(DescriptionOf(h), "Sup: Source");
  EXPECT_EQ(memcmp(copy, p, 4096), 0);
  EXPECT_EQ(SvcReleaseMemory(copy), 0u);
  EXPECT_EQ(SvcReleaseMemory(p), 0u);
}

TEST_F(MemoryTest, ShutdownReportsAndFreesEveryLiveBlock) {
  void* rel = nullptr;
  void* dbg = nullptr;
  ASSERT_EQ(Rel_SvcAllocateMemory(44, 0, "Sup: List Item", &rel), 0u);
  ASSERT_EQ(
      Dbg_SvcAllocateMemory("/src/sup/timer.cpp", 120, 1, SVC_MEMORY_PAGE, "Sup: Timer", &dbg), 0u);
  {
    TraceCapture trace({RESOURCE});
    EXPECT_EQ(PrvDeinitMemoryList(), 0u);
    std::vector<TraceCapture::Line> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prefix, "RESOURCE");
    // The report gives the rounded size, 48 for a request of 44. This block came from the Rel form
    // and has no file, so the part in brackets is absent.
    EXPECT_EQ(lines[0].text, "Sup: The memory block 'Sup: List Item' of 48 bytes was not released");
    EXPECT_EQ(lines[1].text,
              "Sup: The memory block 'Sup: Timer' of 4096 bytes was not released (allocated in "
              "timer.cpp, line 120)");
  }
  // The shutdown has freed both blocks, so the test must not release rel and dbg itself.
  EXPECT_EQ(G()->memoryList.first, nullptr);
  EXPECT_EQ(G()->memoryLiveCount, 0u);
  EXPECT_EQ(G()->memoryLiveBytes, 0u);
  ASSERT_EQ(PrvInitMemoryList(), 0u);  // for TearDown
}

TEST_F(MemoryTest, ThreadsAllocateAndReleaseConcurrently) {
  const int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      void* held[8] = {};
      for (int i = 0; i < kRounds; ++i) {
        // A reference, so that the allocation below stores into the array. Each slot is reused
        // after 8 rounds, which keeps up to 8 blocks per thread live at different ages.
        void*& slot = held[i % 8];
        // In the first 8 rounds the slot is still null, which release accepts.
        SvcReleaseMemory(slot);
        SvcAllocateMemory(static_cast<uint32_t>(i % 100), 0, "Sup: Worker", &slot);
      }
      // Gives back the blocks still held after the last round; without this the totals below could
      // not return to their start.
      for (void* p : held) SvcReleaseMemory(p);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(G()->memoryLiveCount, startCount);
  EXPECT_EQ(G()->memoryLiveBytes, startBytes);
  // The list has to be empty exactly when no block was live before the test.
  EXPECT_EQ(G()->memoryList.first == nullptr, startCount == 0);
}

}  // namespace
