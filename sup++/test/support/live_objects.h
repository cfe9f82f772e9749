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
#include "sup/global_data.h"
#include "sup/global_objects.h"
#include "sup/memory.h"

class LiveObjects {
 public:
  void Take() {
    Thrown([] { TQ::YRaise(CRITICAL, 36, 0, __LINE__, "test", "warm-up"); });
    objects_ = PrvGetLiveObjectCount()->load();
    blocks_ = Blocks();
  }
  void ExpectNoneLeft() const {
    runtime_fixture::WaitUntil(
        [this] {
          return PrvGetLiveObjectCount()->load() == objects_ &&
                 Blocks() == blocks_;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(PrvGetLiveObjectCount()->load(), objects_) << "class-layer objects left alive";
    EXPECT_EQ(Blocks(), blocks_)
        << "tracked blocks left; the newest: " << NewestBlocks(3);
  }

 private:
  // Tracked blocks, less the environment block each work-pool thread holds:
  // timers of the library may grow the pool at any time, and an idle pool
  // thread stays for its idle time-out.
  static uint32_t Blocks() {
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    const uint32_t poolThreads = __atomic_load_n(&glb->workThreadCount, __ATOMIC_ACQUIRE) +
                                 __atomic_load_n(&glb->workStartingCount, __ATOMIC_ACQUIRE);
    return glb->memoryLiveCount - poolThreads;
  }

  // The descriptions of the n newest tracked blocks (for a failure message).
  static std::string NewestBlocks(int n) {
    std::string text;
    const auto* item = reinterpret_cast<_tagSYSMEM_HDR*>(SvcGetGlobalDataEx()->memoryList.last);
    for (; item && n > 0; item = item->prev, --n) {
      char description[128] = {};
      SvcGetMemoryDescription(item->user, sizeof description, description, nullptr);
      text += std::string("'") + description + "' ";
    }
    return text;
  }

  uint64_t objects_ = 0;
  uint32_t blocks_ = 0;
};
