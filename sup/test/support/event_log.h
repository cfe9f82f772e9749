// Records support events with their first text argument, for tests that
// check which events a call raised and in which order. Handlers run on
// pool threads: the log is locked.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sup/thread/events.h"

class EventLog {
 public:
  using Entry = std::pair<uint32_t, std::string>;

  // Records the events of a group (default: every event).
  explicit EventLog(uint32_t group = SVC_EVENT_ANY_GROUP) {
    SvcAllocateEventHandlerEx(&EventLog::Record, "Test: event log", group, SVC_EVENT_ANY_ID, 0, 0,
                              nullptr, &handle_);
    Log() = this;
  }
  ~EventLog() {
    SvcReleaseEventHandler(handle_);
    Log() = nullptr;
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // The texts of one event id, in order.
  std::vector<std::string> Texts(uint32_t eventId) const {
    std::vector<std::string> texts;
    for (const Entry& e : Entries())
      if (e.first == eventId) texts.push_back(e.second);
    return texts;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  static EventLog*& Log() {
    static EventLog* log = nullptr;
    return log;
  }
  static void Record(uint32_t eventId, _tagVariant* data, _tagVariant*) {
    EventLog* log = Log();
    if (!log) return;
    std::string text;
    if (data && data[0].type == VARIANT_UTF8 && data[0].value.ptr)
      text = static_cast<const char*>(data[0].value.ptr);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->entries_.emplace_back(eventId, text);
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  uint64_t handle_ = 0;
};
