// The class layer's root: class tags, the live-object count, the class heap
// and the object tracker.
#include "sup++/core/y_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sup++/core/y_error.h"
#include "sup++/core/y_memory_tracker.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/test/support/trace_capture.h"
#include "sup/thread/thread.h"

namespace {

class Tagged : public TQ::YBase {
 public:
  explicit Tagged(const char* tag = "YTagged", bool tracked = true) : TQ::YBase(tag, tracked) {}
  char payload[40] = {};
};

// The base part is complete when the constructor body throws, so the YBase destructor still runs
// and has to take back what its constructor counted.
class Throwing : public TQ::YBase {
 public:
  Throwing() : TQ::YBase("YThrowing", true) { throw std::runtime_error("constructor"); }
};

class Owned : public TQ::YOwnedBase {
 public:
  Owned() : TQ::YOwnedBase("YOwned") {}
};

class BaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    SetGlobalObject(true);
  }
  void TearDown() override {
    // The trackers of the tests are local objects and are gone by now, so the pointer to them is
    // cleared before anything else is torn down.
    PrvSetObjectTracker(nullptr);
    SetGlobalObject(false);
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  // Publishes a live-object count as the global object does while it
  // exists.
  static void SetGlobalObject(bool exists) {
    // Static, so that the published pointer stays valid between calls. Each publication sets the
    // count back to 0, which gives every test the same start.
    static std::atomic<uint64_t> count{0};
    if (exists) count.store(0);
    PrvSetLiveObjectCount(exists ? &count : nullptr);
  }
  static uint64_t LiveObjects() { return PrvGetLiveObjectCount()->load(); }
  static uint32_t LiveBlocks() { return SvcGetGlobalDataEx()->memoryLiveCount; }
  static std::string Description(const void* block) {
    char text[256] = {};
    EXPECT_EQ(SvcGetMemoryDescription(block, sizeof(text), text, nullptr), 0u);
    return text;
  }
};

TEST_F(BaseTest, ClassTagIsCutToThirtyOneBytesOfWholeCharacters) {
  const std::string ascii40(40, 'x');
  // Thirty one-byte letters and one two-byte character. A cut at 31 bytes would split that
  // character, so the expected tag has 30 bytes.
  const std::string accented = std::string(30, 'a') + "\xC3\xA9";  // 32 bytes
  const struct {
    const char* tag;
    std::string stored;
  } rows[] = {
      {"YQueue", "YQueue"},
      {ascii40.c_str(), std::string(31, 'x')},
      {accented.c_str(), std::string(30, 'a')},
      {nullptr, ""},
  };
  for (const auto& row : rows) {
    Tagged object(row.tag);
    EXPECT_EQ(object.GetClassTag(), row.stored);
  }
}

TEST_F(BaseTest, LiveCountFollowsObjectsAndNeverGoesBelowZero) {
  {
    Tagged a;
    Tagged b(a);  // a copy is a new object
    EXPECT_EQ(LiveObjects(), 2u);
  }
  EXPECT_EQ(LiveObjects(), 0u);

  // Made before the global object existed: not counted, and its end leaves
  // the count at 0.
  SetGlobalObject(false);
  // Built while no count is published. Its deletion below meets a count of 0, and an unchecked
  // decrement would wrap that to the largest 64-bit value.
  Tagged* early = new Tagged;
  SetGlobalObject(true);
  delete early;
  EXPECT_EQ(LiveObjects(), 0u);
}

TEST_F(BaseTest, CopyAndAssignmentKeepEachObjectsOwnTag) {
  TQ::YMemoryTracker tracker(true);
  PrvSetObjectTracker(&tracker);
  Tagged source("YSource");
  Tagged copy(source);
  EXPECT_STREQ(copy.GetClassTag(), "YSource");

  Tagged target("YTarget");
  // Assignment copies into an object that already has its tag, unlike the copy constructor above,
  // which takes over the tag of its source.
  target = source;
  EXPECT_STREQ(target.GetClassTag(), "YTarget");
  EXPECT_STREQ(source.GetClassTag(), "YSource");

  // Three objects, each under its own address.
  const std::string thread = std::to_string(SvcGetCurrentThreadIdEx());
  std::vector<std::string> entries;
  for (const TQ::YString& entry : tracker.GetEntries()) entries.push_back(entry.c_str());
  // Sorted, so that the test does not depend on the order in which the tracker lists its entries.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"YSource " + thread, "YSource " + thread,
                                               "YTarget " + thread}));
}

TEST_F(BaseTest, ObjectsComeFromTheClassHeap) {
  const uint32_t before = LiveBlocks();
  Tagged* plain = new Tagged;
  EXPECT_EQ(Description(plain),
            "Sup++: Class heap of " + std::to_string(sizeof(Tagged)) + " bytes");
  Tagged* positioned = new (__FILE__, __LINE__) Tagged;
  EXPECT_EQ(Description(positioned), Description(plain));
  Tagged* array = new Tagged[3];
  // The array is one block however many elements it has, so the three allocations add three.
  EXPECT_EQ(LiveBlocks(), before + 3);
  delete plain;
  delete positioned;
  delete[] array;
  EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(BaseTest, ThrowingConstructorGivesItsBlockBack) {
  const uint32_t before = LiveBlocks();
  EXPECT_THROW(new Throwing, std::runtime_error);
  // C++ frees the block of a throwing constructor only through a delete that matches the form of
  // new used. The form with file and line needs its own, so both forms are tried.
  EXPECT_THROW(new (__FILE__, __LINE__) Throwing, std::runtime_error);
  EXPECT_EQ(LiveBlocks(), before);
  EXPECT_EQ(LiveObjects(), 0u);
}

TEST_F(BaseTest, FailedClassHeapAllocationThrowsOutOfMemoryWithoutTrace) {
  TraceCapture trace({CRITICAL});
  const uint32_t before = LiveBlocks();
  // 2^33 is 8589934592, above the 32-bit maximum of 4294967295. The operators are called directly,
  // so no object is built.
  const size_t tooLarge = size_t(1) << 33;  // past the allocator's 32-bit sizes
  for (bool array : {false, true}) {
    try {
      void* block = array ? TQ::YBase::operator new[](tooLarge)
                          : TQ::YBase::operator new(tooLarge, __FILE__, __LINE__);
      ADD_FAILURE() << "allocated " << block;
    } catch (const TQ::YError& error) {
      EXPECT_EQ(error.GetCcode(), 14u);
      EXPECT_EQ(error.GetMessageMask(), CRITICAL);
      EXPECT_STREQ(error.GetFunction(), "");
    }
  }
  EXPECT_EQ(LiveBlocks(), before);
  // The error carries the CRITICAL mask, yet the capture of that level must stay empty.
  EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(BaseTest, TrackerReportsObjectsStillAliveAtItsEnd) {
  TraceCapture trace;
  Tagged* leaked = nullptr;
  {
    TQ::YMemoryTracker tracker(true);
    PrvSetObjectTracker(&tracker);
    {
      Tagged released("YReleased");
      Tagged untracked("YUntracked", false);
      // The one object of the three that should be reported: the first is destroyed before the
      // tracker ends, and the second asked not to be tracked.
      leaked = new Tagged("YLeaked");
    }
    // Cleared while the tracker still exists, so that the later deletion of the leaked object does
    // not reach a destroyed tracker.
    PrvSetObjectTracker(nullptr);
  }
  const std::vector<TraceCapture::Line> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prefix, "YMemoryTracker:");
  EXPECT_EQ(lines[0].text,
            "Sup++: Unreleased object: YLeaked " + std::to_string(SvcGetCurrentThreadIdEx()));
  delete leaked;
}

TEST_F(BaseTest, InactiveTrackerKeepsNothingAndTakesNoLock) {
  TraceCapture trace;
  // Starts at 1, so a count that was never filled in cannot pass for the expected 0.
  uint32_t locks = 1;
  {
    TQ::YMemoryTracker tracker(false);
    PrvSetObjectTracker(&tracker);
    Tagged* leaked = new Tagged("YLeaked");
    EXPECT_TRUE(tracker.GetEntries().empty());
    // Counted while the tracker is alive, since a lock it owned could be gone after its end.
    SvcGetResourceCountOfType(HANDLE_TYPE_SEM, &locks);
    PrvSetObjectTracker(nullptr);
    delete leaked;
  }
  EXPECT_EQ(locks, 0u);
  EXPECT_TRUE(trace.Lines().empty());
  // This library is a release build: the default tracker is inactive.
  TQ::YMemoryTracker release;
  EXPECT_FALSE(release.IsActive());
}

TEST_F(BaseTest, ObjectsOnManyThreadsLeaveCountAndTrackerEmpty) {
  TQ::YMemoryTracker tracker(true);
  PrvSetObjectTracker(&tracker);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        // Four threads make 500 pairs each, 4000 objects in all. Each copy outlives its original,
        // so the two must be counted and tracked independently.
        Tagged* object = new Tagged;
        Tagged copy(*object);
        delete object;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Checked after the joins, when all objects are gone; a single lost update would leave the count
  // off 0.
  EXPECT_EQ(LiveObjects(), 0u);
  EXPECT_TRUE(tracker.GetEntries().empty());
}

TEST_F(BaseTest, OwnershipFlagIsHandedOverAndCopied) {
  Owned owner;
  EXPECT_FALSE(owner.IsOwned());
  owner.TakeOwnership();
  owner.ReleaseOwnership();
  EXPECT_FALSE(owner.IsOwned());
  owner.TakeOwnership();
  // The flag is copied along with the object. The assigned object below starts without ownership,
  // so its true result can come only from the assignment.
  Owned copy(owner);
  EXPECT_TRUE(copy.IsOwned());
  Owned assigned;
  assigned = owner;
  EXPECT_TRUE(assigned.IsOwned());
  EXPECT_STREQ(assigned.GetClassTag(), "YOwned");
}

}  // namespace
