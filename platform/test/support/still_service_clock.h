// A service clock whose time passes only when the code under test waits,
// so that service waits of seconds take none.
#pragma once

#include <cstdint>

#include "platform/service_table.h"

class StillServiceClock : public platform::ServiceClock {
 public:
  uint64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }

 private:
  uint64_t now_ = 1000000;
};
