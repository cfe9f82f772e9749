// The module-wide state of the started service.
#pragma once

#include <atomic>
#include <cstdint>

#include "sup/service/instance.h"

struct OdsServiceState {
  _tagSYSINS* instance = nullptr;  // from start until stop
  uint64_t eventHandler = 0;       // "Ods: Task event handler"
  std::atomic<bool> serviceRegistered{false};
};

OdsServiceState& OdsState();
