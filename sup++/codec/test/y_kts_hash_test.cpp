// The dual hash: known digests, the same text for every way of splitting a
// stream, when the worker threads start and that they end.
#include "sup++/codec/y_kts_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/global_data.h"
#include "sup/osd/osd_lock.h"
#include "sup/thread/thread.h"

namespace {

using TQ::YKtsHash;

const uint32_t kThreaded = 0x100000;

const char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427eda39a3ee5e6b4b0d3255bfef95601890afd80709";
const char kAbc[] = "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d";

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(3 * kThreaded + 12345);
    std::mt19937 rng(14);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

// Threads of the given name in the library's thread list.
uint32_t ThreadsNamed(const char* name) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  OsdLockSemaphore(&glb->threadLock, INFINITE);
  uint32_t count = 0;
  for (_tagSYSITEM* item = glb->threadList.first; item; item = item->next)
    if (std::strcmp(reinterpret_cast<_tagSYSTHR*>(item)->name, name) == 0) ++count;
  OsdUnlockSemaphore(&glb->threadLock);
  return count;
}

bool NoWorkersLeft() {
  return ThreadsNamed("MD5 hash generator") == 0 && ThreadsNamed("SHA1 hash generator") == 0;
}

class KtsHashTest : public runtime_fixture::RuntimeTest {};

TEST_F(KtsHashTest, KnownDigests) {
  EXPECT_EQ(YKtsHash::KtsHash(nullptr, 0), kEmpty);
  EXPECT_EQ(YKtsHash::KtsHash("abc", 3), kAbc);
  YKtsHash hash;
  EXPECT_EQ(hash.Finalize(), kEmpty);
  hash.Update("a", 1);
  hash.UpdateNonblocking("bc", 2);
  hash.BlockTillDone();
  EXPECT_EQ(hash.Finalize(), kAbc);
  // Finalize starts both digests again.
  EXPECT_EQ(hash.Finalize(), kEmpty);
}

// How a stream is fed: block lengths in order (0: the rest), and whether
// each goes through UpdateNonblocking (else Update).
struct Split {
  const char* name;
  std::vector<uint32_t> lengths;
  bool nonblocking;
  bool mixed;  // alternate Update and UpdateNonblocking
};

TEST_F(KtsHashTest, EverySplitGivesTheTextOfTheWholeStream) {
  const std::vector<uint8_t>& data = Data();
  const TQ::YString whole = YKtsHash::KtsHash(data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(whole.size(), 72u);

  const Split splits[] = {
      {"one threaded block", {0}, true, false},
      {"below then above the threaded size", {kThreaded - 1, kThreaded, 1, 0}, true, false},
      {"small blocks then workers", {7, 4096, 1, kThreaded + 3, 5, 0, 0}, true, false},
      {"exact threaded blocks", {kThreaded, kThreaded, kThreaded, 0}, true, false},
      {"all inline", {1, 65536, kThreaded * 2, 0}, false, false},
      {"mixed calls", {kThreaded, 100, kThreaded, 999, 0}, true, true},
      {"an empty last block", {10, 0, 0}, true, false},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    YKtsHash hash;
    size_t at = 0;
    bool nonblocking = split.nonblocking;
    for (uint32_t length : split.lengths) {
      if (length == 0 || at + length > data.size())
        length = static_cast<uint32_t>(data.size() - at);
      if (nonblocking) {
        hash.UpdateNonblocking(data.data() + at, length);
        hash.BlockTillDone();
      } else {
        hash.Update(data.data() + at, length);
      }
      // An empty block in the middle changes nothing.
      hash.UpdateNonblocking(data.data() + at, 0);
      hash.BlockTillDone();
      at += length;
      if (split.mixed) nonblocking = !nonblocking;
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(hash.GetOffset().GetDword64(), data.size());
    EXPECT_EQ(hash.Finalize(), whole);
  }
}

TEST_F(KtsHashTest, WorkersStartAtTheThreadedSizeAndEndWithTheObject) {
  const std::vector<uint8_t>& data = Data();
  {
    YKtsHash hash;
    hash.UpdateNonblocking(data.data(), kThreaded - 1);
    hash.BlockTillDone();
    EXPECT_EQ(ThreadsNamed("MD5 hash generator"), 0u);
    EXPECT_EQ(ThreadsNamed("SHA1 hash generator"), 0u);
  }
  {
    YKtsHash hash;
    hash.UpdateNonblocking(data.data(), kThreaded);
    hash.BlockTillDone();
    EXPECT_EQ(ThreadsNamed("MD5 hash generator"), 1u);
    EXPECT_EQ(ThreadsNamed("SHA1 hash generator"), 1u);
    // Once they exist, a small block goes to them too.
    hash.UpdateNonblocking(data.data() + kThreaded, 3);
    hash.BlockTillDone();
    EXPECT_EQ(hash.GetOffset().GetDword64(), kThreaded + 3u);
    std::vector<uint8_t> fed(data.begin(), data.begin() + kThreaded + 3);
    EXPECT_EQ(hash.Finalize(), YKtsHash::KtsHash(fed.data(), static_cast<uint32_t>(fed.size())));
  }
  // Destroying an object with idle workers ends both.
  EXPECT_TRUE(runtime_fixture::WaitUntil(NoWorkersLeft));
}

TEST_F(KtsHashTest, OffsetCountsEveryBlockAndSurvivesFinalize) {
  YKtsHash hash;
  const char bytes[30] = {};
  hash.Update(bytes, 10);
  hash.UpdateNonblocking(bytes, 20);
  hash.BlockTillDone();
  hash.Finalize();
  EXPECT_EQ(hash.GetOffset().GetDword64(), 30u);
  hash.Reset();
  EXPECT_EQ(hash.GetOffset().GetDword64(), 0u);
}

// The volume agent's pattern: one block into two objects, both handed over
// before either is waited for.
TEST_F(KtsHashTest, TwoObjectsFedTheSameBlocksInParallel) {
  const std::vector<uint8_t>& data = Data();
  YKtsHash first, second;
  for (size_t at = 0; at < data.size(); at += kThreaded) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(kThreaded, data.size() - at));
    first.UpdateNonblocking(data.data() + at, length);
    second.UpdateNonblocking(data.data() + at, length);
    first.BlockTillDone();
    second.BlockTillDone();
  }
  const TQ::YString expected = YKtsHash::KtsHash(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(first.Finalize(), expected);
  EXPECT_EQ(second.Finalize(), expected);
}

// A caller that skips or repeats BlockTillDone neither hangs nor races the
// workers.
TEST_F(KtsHashTest, MissingOrRepeatedWaitsAreHarmless) {
  const std::vector<uint8_t>& data = Data();
  const TQ::YString expected = YKtsHash::KtsHash(data.data(), 2 * kThreaded);
  YKtsHash hash;
  hash.UpdateNonblocking(data.data(), kThreaded);
  hash.UpdateNonblocking(data.data() + kThreaded, kThreaded);
  hash.BlockTillDone();
  hash.BlockTillDone();
  EXPECT_EQ(hash.Finalize(), expected);

  YKtsHash busy;
  busy.UpdateNonblocking(data.data(), kThreaded);
  EXPECT_EQ(busy.Finalize(), YKtsHash::KtsHash(data.data(), kThreaded));
  // Destroyed while a block is with the workers: it is finished first.
  YKtsHash* dropped = new YKtsHash;
  dropped->UpdateNonblocking(data.data(), kThreaded);
  delete dropped;
}

}  // namespace
