// The class layer's recursive lock over a resource lock of the function
// layer, and its scope guard. A guard can give every level the calling
// thread holds away for a while (Rewind, Dispatch) and take them back
// (FastForward); a guard destroyed while rewound gives back the levels of
// the outer guards, so they still release correctly.
//
// A mutex is re-entrant for its owning thread. A guard belongs to the
// thread that made it: leaving the lock from another thread fails and the
// guard does not check that.
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup/core/lock_record.h"

namespace TQ {

class YMutex {
 public:
  class YLock {
   public:
    // Holds nothing.
    YLock();
    // Takes over one level the caller has already entered.
    YLock(uint64_t handle, _tagSYSSEM* lock);
    // Takes over the other guard's level (and what it rewound); the other
    // then holds nothing.
    YLock(YLock&& other) noexcept;
    YLock(const YLock&) = delete;
    YLock& operator=(const YLock&) = delete;
    YLock& operator=(YLock&&) = delete;
    ~YLock();

    // Leaves every level the calling thread holds and remembers how many.
    // Nothing changes when the thread does not own the lock (also a second
    // Rewind before FastForward).
    void Rewind();
    // Enters the lock again as often as Rewind left it.
    void FastForward();
    // Rewind, sleep milliseconds, FastForward: lets other threads in
    // without losing the caller's nesting.
    void Dispatch(uint32_t milliseconds);
    // Leaves the guard's level: once when nothing is rewound, else enters
    // rewound - 1 times to give the outer guards their levels back. Then
    // holds nothing.
    void Release();

    bool IsHeld() const { return m_lock != nullptr; }

   private:
    _tagSYSSEM* m_lock;  // null when holding nothing
    uint64_t m_lockHandle;
    uint32_t m_rewound;
  };

  // Throws TQ::YError (400, the lock layer's status) when the resource
  // lock cannot be made.
  YMutex();
  // The name only labels the wait statistics written at destruction.
  explicit YMutex(const YString& name);
  YMutex(const YMutex&) = delete;
  YMutex& operator=(const YMutex&) = delete;
  // A named mutex writes its wait statistics at PERFORMANCE_MUTEX. A failure
  // to free the lock is traced, not thrown.
  ~YMutex();

  // Enters the lock (waiting as long as it takes) and returns the guard of
  // that level. The time spent waiting adds to the wait timer.
  YLock Lock();

  uint64_t GetHandle() const { return m_lockHandle; }
  const YCycleTimer& GetWaitTimer() const { return m_waitTimer; }

 private:
  void Create();

  YString m_name;
  YCycleTimer m_waitTimer;
  _tagSYSSEM* m_lock;
  uint64_t m_lockHandle;
};

}  // namespace TQ
