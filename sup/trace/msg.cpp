#include <cstdarg>

#include "sup/core/global_data.h"
#include "sup/text/formatter.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"
#include "sup/trace/trace_sink.h"

void Msg(uint32_t level, const char* format, ...) {
  // The flag is tested before formatting, so a disabled level costs no
  // formatting and a format with bad arguments at a disabled level is
  // never walked.
  if (level >= SYS_TRACE_LEVELS) return;
  if (!SvcGetGlobalDataEx()->traceEnabled[level]) return;
  if (!TraceHasOutput()) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  Txtvsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  TraceWriteText(SvcMapTraceMask(level), text);
}
