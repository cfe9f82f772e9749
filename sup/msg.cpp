#include <cstdarg>

#include "sup/formatter.h"
#include "sup/global_data.h"
#include "sup/trace.h"
#include "sup/trace_level.h"
#include "sup/trace_sink.h"

void Msg(uint32_t level, const char* format, ...) {
  if (level >= 2048) return;
  // Formatting comes before the flag test; the buffer stays on the stack so
  // a disabled level allocates nothing.
  char text[4096];
  va_list args;
  va_start(args, format);
  Txtvsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  if (level >= SYS_TRACE_LEVELS) return;
  if (!SvcGetGlobalDataEx()->traceEnabled[level]) return;
  if (!TraceHasOutput()) return;
  TraceWriteText(SvcMapTraceMask(level), text);
}
