// The install kernel's failures: an own status code, the summary traced at
// the error's level before it is thrown.
#pragma once

#include <cstdint>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string.h"
#include "sup/trace/trace.h"

namespace YINS {

[[noreturn]] inline void RaiseInstallError(uint32_t level, uint32_t code, uint32_t line,
                                           const char* function) {
  TQ::YRaise(level, code, TQ::YERROR_KIND_STATUS, line, "ins", function);
}

// The same with the text attached as the error's information.
[[noreturn]] inline void RaiseInstallError(uint32_t level, uint32_t code, uint32_t line,
                                           const char* function, const TQ::YString& info) {
  TQ::YRaiseInfo(level, code, TQ::YERROR_KIND_STATUS, line, "ins", function, info.c_str());
}

}  // namespace YINS
