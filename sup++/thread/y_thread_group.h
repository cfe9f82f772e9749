// A group of threads of which at most a given number run at once. Starts
// wait, one polling pause at a time (SvcPollingDispatch, so pending support
// work is dispatched meanwhile), until fewer than the maximum of the
// group's threads are active. The first run error of a thread whose mapped
// code is not the caller's ignored code is thrown again on the owner's
// side; errors of the ignored code are dropped.
//
// Throws TQ::YError: the constructor (CRITICAL, 36) for a maximum of 0,
// which could never start a thread; AddThread and StartAll what a thread's
// Start throws; CheckRunErrors and WaitForAll the first kept error.
//
// Threads: the list is guarded by the group's lock, which is never held
// while the group waits; starting, waiting and stopping are the owner's.
// Destruction stops every thread and waits until each run has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_thread.h"
#include "sup/thread/thread.h"

namespace TQ {

template <typename T>
class YThreadGroup : public YBase {
 public:
  static constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;

  explicit YThreadGroup(uint32_t maximum = NO_LIMIT)
      : YBase("YThreadGroup", true), m_maximum(maximum) {
    if (maximum == 0)
      YRaise(CRITICAL, 36, YERROR_KIND_STATUS, __LINE__, "sup++\\YThreadGroup",
             "TQ::YThreadGroup::YThreadGroup");
  }
  YThreadGroup(const YThreadGroup&) = delete;
  YThreadGroup& operator=(const YThreadGroup&) = delete;
  ~YThreadGroup() override { StopAll(true); }

  // Adds the thread; with start, waits for room and starts it.
  void AddThread(const T& thread, bool start) {
    {
      YMutex::YLock lock = m_lock.Lock();
      m_threads.push_back(thread);
    }
    if (!start) return;
    WaitForRoom();
    thread->Start();
  }

  // Starts every thread in group order, waiting for room before each.
  void StartAll() {
    for (const T& thread : Threads()) {
      WaitForRoom();
      thread->Start();
    }
  }

  uint32_t GetActiveCount() {
    YMutex::YLock lock = m_lock.Lock();
    uint32_t count = 0;
    for (const T& thread : m_threads)
      if (thread->IsThreadActive()) ++count;
    return count;
  }

  // In group order: throws the first kept error whose mapped code is not
  // ignoredCode.
  void CheckRunErrors(uint32_t ignoredCode) {
    for (const T& thread : Threads()) {
      try {
        thread->CheckRunError();
      } catch (const YError& error) {
        if (error.GetCcode() != ignoredCode) throw;
      }
    }
  }

  // Polls while any thread is active (checking the errors after each pause
  // when check is set), then checks the errors once more.
  void WaitForAll(uint32_t ignoredCode, bool check) {
    while (GetActiveCount() > 0) {
      SvcPollingDispatch();
      if (check) CheckRunErrors(ignoredCode);
    }
    CheckRunErrors(ignoredCode);
  }

  // Asks every thread to stop; with wait, until each run has ended.
  void StopAll(bool wait) {
    for (const T& thread : Threads()) thread->Stop(wait);
  }

  // Stops every thread, waiting for each, then drops them all.
  void RemoveAll() {
    StopAll(true);
    YMutex::YLock lock = m_lock.Lock();
    m_threads.clear();
  }

  uint32_t GetMaximum() const { return m_maximum; }

 private:
  std::vector<T> Threads() {
    YMutex::YLock lock = m_lock.Lock();
    return m_threads;
  }
  void WaitForRoom() {
    if (m_maximum == NO_LIMIT) return;
    while (GetActiveCount() >= m_maximum) SvcPollingDispatch();
  }

  const uint32_t m_maximum;
  YMutex m_lock;
  std::vector<T> m_threads;
};

}  // namespace TQ
