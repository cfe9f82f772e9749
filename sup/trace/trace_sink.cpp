/*
 * Carries trace text from TraceWriteText to one of three outputs: an installed sink, the process
 * trace log or standard error. The log is offered the whole text, while a sink gets it cut into
 * single lines. The sink pair is guarded by a recursive lock that is held while lines are
 * delivered, so lines of different threads do not mix; the log hooks and the standard error switch
 * are atomics that can be read without it.
 */
#include "sup/trace/trace_sink.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/sync.h"

namespace {

// Made at first use: Msg may run before this file's statics are set up.
std::recursive_mutex& SinkLock() {
  // Recursive because a sink that traces comes back into TraceWriteText on the same thread, which
  // would deadlock on a plain mutex.
  static std::recursive_mutex lock;
  return lock;
}
TraceSink g_sink = {nullptr, nullptr};
std::atomic<uint32_t> g_stderrOn{1};
std::atomic<TraceLogWriterFn> g_logWriter{nullptr};
std::atomic<TraceLogPresentFn> g_logPresent{nullptr};

void StderrSink(void*, const char* prefix, const char* line) {
  // A longer line is cut to this size by TraceFormatLine. The sink lock held by TraceWriteText
  // keeps the text and its line end together.
  char stamped[4096 + 256];
  TraceFormatLine(stamped, sizeof stamped, platform::CurrentThreadId(), prefix, line);
  std::fputs(stamped, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

TraceSink TraceSetSink(TraceSinkFn fn, void* ctx) {
  std::lock_guard<std::recursive_mutex> lock(SinkLock());
  // Function and context are swapped as a pair under the lock, so no line goes to the new function
  // with the old context.
  TraceSink previous = g_sink;
  g_sink = TraceSink{fn, ctx};
  return previous;
}

void TraceSetLogWriter(TraceLogWriterFn write, TraceLogPresentFn present) {
  g_logPresent = present;
  g_logWriter = write;
}

void TraceSetStderrOutput(uint32_t on) { g_stderrOn = on ? 1 : 0; }

uint32_t TraceHasOutput() {
  std::lock_guard<std::recursive_mutex> lock(SinkLock());
  if (g_sink.fn || g_stderrOn) return 1;
  TraceLogPresentFn present = g_logPresent.load();
  return (g_logWriter.load() && present && present()) ? 1 : 0;
}

void TraceWriteText(const char* prefix, const char* text) {
  if (!text) return;
  {
    // The log takes its own lock; the sink lock is not held meanwhile, so a
    // thread that writes to the log never waits for a sink.
    std::unique_lock<std::recursive_mutex> lock(SinkLock());
    // Only a snapshot: the sink may change once the lock is released, so it is read again before
    // the lines are written.
    bool installed = g_sink.fn != nullptr;
    lock.unlock();
    TraceLogWriterFn writer = g_logWriter.load();
    if (!installed && writer && writer(prefix ? prefix : "", text)) return;
  }
  try {
    std::string trimmed(prefix ? prefix : "");
    size_t begin = 0;
    while (begin < trimmed.size() && IsBlank(trimmed[begin])) ++begin;
    size_t end = trimmed.size();
    while (end > begin && IsBlank(trimmed[end - 1])) --end;
    trimmed = trimmed.substr(begin, end - begin);

    std::lock_guard<std::recursive_mutex> lock(SinkLock());
    // Works on a copy, so a sink that installs another one while it runs does not redirect the
    // rest of this text.
    TraceSink sink = g_sink;
    if (!sink.fn && !g_stderrOn) return;
    if (!sink.fn) sink.fn = StderrSink;
    std::string line;
    // The NUL counts as a line end too, so a last line without a break is still delivered.
    // "a\r\nb" gives "a" and "b", the empty piece between CR and LF being dropped.
    for (const char* p = text;; ++p) {
      if (*p == '\n' || *p == '\r' || *p == 0) {
        if (!line.empty()) sink.fn(sink.ctx, trimmed.c_str(), line.c_str());
        line.clear();
        if (*p == 0) break;
      } else if (*p == '\t') {
        line.append(4, ' ');
      } else {
        line.push_back(*p);
      }
    }
  } catch (...) {
    // Out of memory: the line is dropped.
  }
}

void TraceFormatLine(char* out, size_t size, uint32_t threadId, const char* prefix,
                     const char* line) {
  if (!out || size == 0) return;
  char stamp[64] = "";
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%x %X", &local);
  // Thread id 0x1a2b appears as 0x0001a2b. snprintf cuts an overlong line and still ends it with a
  // NUL.
  std::snprintf(out, size, "%s 0x%07x %s %s", stamp, threadId, prefix ? prefix : "",
                line ? line : "");
}
