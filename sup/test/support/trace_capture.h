// Collects the trace lines of Msg for the lifetime of the object, and
// optionally switches trace levels on meanwhile. Lines written by any
// thread are kept; the previous sink and flags come back at destruction.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_sink.h"

class TraceCapture {
 public:
  struct Line {
    std::string prefix;
    std::string text;
  };

  explicit TraceCapture(std::initializer_list<uint32_t> enable = {}) {
    uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
    for (uint32_t level : enable) {
      if (level >= SYS_TRACE_LEVELS) continue;
      saved_.emplace_back(level, flags[level]);
      flags[level] = 1;
    }
    previous_ = TraceSetSink(&TraceCapture::Collect, this);
  }

  ~TraceCapture() {
    TraceSetSink(previous_.fn, previous_.ctx);
    uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) flags[it->first] = it->second;
  }

  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // The texts alone, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }

  // Whether some line's text contains part.
  bool Contains(const std::string& part) const {
    for (const Line& line : Lines())
      if (line.text.find(part) != std::string::npos) return true;
    return false;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void Collect(void* ctx, const char* prefix, const char* line) {
    TraceCapture* self = static_cast<TraceCapture*>(ctx);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(Line{prefix, line});
  }

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::pair<uint32_t, uint8_t>> saved_;
  TraceSink previous_{};
};
