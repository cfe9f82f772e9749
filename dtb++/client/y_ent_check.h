// The one raise site of the catalog client classes: a failed call of the
// function layer becomes a traced TQ::YError with its status.
#pragma once

#include <cstdint>

#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace DTB {

inline void YEntCheck(uint32_t status, uint32_t level, uint32_t line, const char* source,
                      const char* function) {
  if (status != 0) TQ::YRaise(level, status, 0, line, source, function);
}

}  // namespace DTB
