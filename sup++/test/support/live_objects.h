// What a test leaves behind: the class-layer objects and tracked blocks
// alive when it began, compared with those alive at its end. Taken after one
// raise, since the first raise makes state of its own that lives until
// shutdown. A stopped thread frees its record and thread-local objects on
// its way out, after its owner saw it end: the check waits (bounded) for
// that.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/global_data.h"
#include "sup/global_objects.h"

class LiveObjects {
 public:
  void Take() {
    Thrown([] { TQ::YRaise(CRITICAL, 36, 0, __LINE__, "test", "warm-up"); });
    objects_ = PrvGetLiveObjectCount()->load();
    blocks_ = SvcGetGlobalDataEx()->memoryLiveCount;
  }
  void ExpectNoneLeft() const {
    runtime_fixture::WaitUntil(
        [this] {
          return PrvGetLiveObjectCount()->load() == objects_ &&
                 SvcGetGlobalDataEx()->memoryLiveCount == blocks_;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(PrvGetLiveObjectCount()->load(), objects_) << "class-layer objects left alive";
    EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, blocks_) << "tracked blocks left";
  }

 private:
  uint64_t objects_ = 0;
  uint32_t blocks_ = 0;
};
