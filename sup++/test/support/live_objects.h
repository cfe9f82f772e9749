// What a test leaves behind: the class-layer objects and tracked blocks
// alive when it began, compared with those alive at its end. Taken after one
// raise, since the first raise makes state of its own that lives until
// shutdown. A stopped thread frees its record and thread-local objects on
// its way out, after its owner saw it end: the check waits (bounded) for
// that.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/memory.h"
#include "sup/test/support/tracked_blocks.h"

class LiveObjects {
 public:
  void Take() {
    Thrown([] { TQ::YRaise(CRITICAL, 36, 0, __LINE__, "test", "warm-up"); });
    // Work an earlier test queued (event handlers, connection releases)
    // finishes first, so that what it frees is not counted against this one.
    runtime_fixture::WaitUntil(PoolIdle, std::chrono::seconds(5));
    objects_ = PrvGetLiveObjectCount()->load();
    blocks_ = Blocks();
  }
  void ExpectNoneLeft() const {
    runtime_fixture::WaitUntil(
        [this] {
          return PoolIdle() && PrvGetLiveObjectCount()->load() == objects_ && Blocks() == blocks_;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(PrvGetLiveObjectCount()->load(), objects_) << "class-layer objects left alive";
    EXPECT_EQ(Blocks(), blocks_) << "tracked blocks left; the newest: " << NewestBlocks(3);
  }

 private:
  // No work item is queued or running.
  static bool PoolIdle() {
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    return __atomic_load_n(&glb->workBusyCount, __ATOMIC_ACQUIRE) == 0 &&
           __atomic_load_n(&glb->workQueue.first, __ATOMIC_ACQUIRE) == nullptr;
  }

  // Tracked blocks, less what the runtime keeps for its own background work:
  // the library's timers may grow the work pool at any time, an idle pool
  // thread (with its environment block) stays for its idle time-out, work
  // records stay on the pool's free list, and events raised meanwhile are
  // handled on work items of their own.
  static uint32_t Blocks() {
    static const char* const kBackground[] = {"Sup: Work Item", "Sup: Thread Env Block",
                                              "Sup: Async event work item", nullptr};
    uint32_t live = 0, background = 0;
    PrvCountMemoryBlocks(kBackground, &live, &background);
    return live - background;
  }

  // The descriptions of the n newest tracked blocks (for a failure message).
  static std::string NewestBlocks(int n) {
    const std::vector<std::string> blocks = TrackedBlockDescriptions();
    std::string text;
    for (auto it = blocks.rbegin(); it != blocks.rend() && n > 0; ++it, --n)
      text += "'" + *it + "' ";
    return text;
  }

  uint64_t objects_ = 0;
  uint32_t blocks_ = 0;
};
