// Trace lines of the Windows classes: written under a prefix ("Class:" or a
// level's name) when their level is enabled, CRITICAL always; an error as
// its summary.
#pragma once

#include <cstdint>
#include <string>

#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "sup/trace/trace.h"

namespace TQ {

inline bool ClassTraceOn(uint32_t level) {
  return level == CRITICAL || SvcGetGlobalDataEx()->traceEnabled[level] != 0;
}

inline void ClassTrace(uint32_t level, const char* prefix, const std::string& text) {
  if (!ClassTraceOn(level)) return;
  Msg(level, "%s%s", prefix, text.c_str());
}

inline void ClassTrace(uint32_t level, const char* prefix, const std::string& text,
                       const YError& error) {
  if (!ClassTraceOn(level)) return;
  Msg(level, "%s%s%s", prefix, text.c_str(), error.GetSummary().c_str());
}

}  // namespace TQ
