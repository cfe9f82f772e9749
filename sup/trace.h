// Trace levels and the trace entry Msg.
#pragma once

#include "sup/sup_types.h"

// A few of the trace levels (TRACE_MESSAGE); the full table lives with the
// level names.
enum TRACE_MESSAGE : uint32_t {
  SOFTBUS = 0,
  RESOURCE = 1,
  MODULE = 3,
  INIT = 17,
  SUP_EXC = 24,
  MEMORY_INFO = 36,
  CRITICAL = 400,
  ALL = 401,
  MAX = 500,
};

// Formats a trace text and writes it when its level is enabled.
SVCAPI void Msg(uint32_t level, const char* format, ...);
