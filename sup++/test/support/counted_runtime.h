// The runtime services of RuntimeTest with a live-object count of its own
// installed (no process-global objects are started), and the check that a
// test leaves no class-layer object or tracked block behind.
#pragma once

#include <atomic>
#include <cstdint>

#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_timer.h"
#include "sup/core/global_objects.h"

class CountedRuntimeTest : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    runtime_fixture::RuntimeTest::SetUp();
    PrvSetLiveObjectCount(&count_);
    // The first lock's and the first timer's handle buckets stay until the
    // handle tables go.
    { TQ::YMutex warmUp; }
    if (WithTimers()) {
      // A timer run also starts a work-pool thread, which stays (idle) for
      // the rest of the test: let one run happen before counting.
      std::atomic<bool> ran{false};
      TQ::YTimer warmUp([&ran] { ran = true; }, 1000, "Warm-up", false);
      warmUp.Start();
      runtime_fixture::WaitUntil([&ran] { return ran.load(); }, std::chrono::seconds(5));
      warmUp.Stop();
    }
    live_.Take();
  }
  void TearDown() override {
    live_.ExpectNoneLeft();
    PrvSetLiveObjectCount(nullptr);
    runtime_fixture::RuntimeTest::TearDown();
  }

 private:
  std::atomic<uint64_t> count_{0};
  LiveObjects live_;
};
