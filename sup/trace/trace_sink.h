// Where the lines of Msg go: an installed sink first (tests), else the
// process trace log while it exists (the log writer), else the default
// sink, which writes each line to standard error in the trace line layout.
#pragma once

#include "sup/core/sup_types.h"

// Receives one line: prefix (trimmed level name, may be empty) and the
// line's text without a line end. Called on the tracing thread, one line at
// a time under the sink lock (recursive: a sink may trace).
typedef void (*TraceSinkFn)(void* ctx, const char* prefix, const char* line);

struct TraceSink {
  TraceSinkFn fn;  // null: the default standard error sink
  void* ctx;
};

// Hands one whole Msg text (untrimmed prefix, line breaks kept) to the
// process trace log: 1 when the log took it, 0 when there is none (then
// the text goes to the default sink).
typedef uint32_t (*TraceLogWriterFn)(const char* prefix, const char* text);
// 1 while the process trace log exists.
typedef uint32_t (*TraceLogPresentFn)();

// Installs the log writer and its presence test (null: none). The class
// layer installs them once.
SVCAPI void TraceSetLogWriter(TraceLogWriterFn write, TraceLogPresentFn present);

// Installs fn (null: the default sink) and returns the sink it replaced;
// waits for a line being written to the old sink.
SVCAPI TraceSink TraceSetSink(TraceSinkFn fn, void* ctx);
// Turns the default sink's standard error output on (the start value) or
// off. An installed sink is not affected.
SVCAPI void TraceSetStderrOutput(uint32_t on);
// 1 when a line written now would reach an output (an installed sink, the
// process trace log, or the default sink with standard error output on),
// else 0.
SVCAPI uint32_t TraceHasOutput();
// Without an installed sink, offers the text to the log writer first.
// Otherwise splits text into trace lines (tabs widened to four blanks, CR as
// a line break, empty lines dropped) and hands each to the sink with the
// prefix stripped of leading and trailing blanks and tabs.
SVCAPI void TraceWriteText(const char* prefix, const char* text);
// Builds a file line of the trace layout into out (at most size bytes with
// the NUL): "%x %X" local date and time, "0x" and the thread id in at least
// 7 lower-case hex digits, the prefix and the line, separated by blanks.
SVCAPI void TraceFormatLine(char* out, size_t size, uint32_t threadId, const char* prefix,
                            const char* line);
