/*
 * Pairs each entry into a recursive resource lock with a guard that leaves it again. Lock enters
 * one level and returns the guard, whose destructor calls Release. In between, Rewind and
 * FastForward drop and restore the calling thread's whole nesting, with the number of levels kept
 * in the guard that rewound.
 */
#include "sup++/thread/y_mutex.h"

#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YMutex";

}  // namespace

// ---- YMutex::YLock

YMutex::YLock::YLock() : m_lock(nullptr), m_lockHandle(0), m_rewound(0) {}

YMutex::YLock::YLock(uint64_t handle, _tagSYSSEM* lock)
    : m_lock(lock), m_lockHandle(handle), m_rewound(0) {}

YMutex::YLock::YLock(YLock&& other) noexcept
    : m_lock(other.m_lock), m_lockHandle(other.m_lockHandle), m_rewound(other.m_rewound) {
  // Emptied so that the other guard's destructor does not leave the same level a second time.
  other.m_lock = nullptr;
  other.m_lockHandle = 0;
  other.m_rewound = 0;
}

YMutex::YLock::~YLock() { Release(); }

void YMutex::YLock::Rewind() {
  if (!m_lock) return;
  uint32_t count = 0;
  // The count is stored only on success, so a failing second Rewind keeps the number FastForward
  // needs.
  if (SvcReWindResourceLockEx(m_lockHandle, m_lock, &count) == SVC_OK) m_rewound = count;
}

void YMutex::YLock::FastForward() {
  if (!m_lock) return;
  SvcFastForwardResourceLockEx(m_lockHandle, m_lock, m_rewound);
  // Back to 0 so that Release leaves one level instead of entering more.
  m_rewound = 0;
}

void YMutex::YLock::Dispatch(uint32_t milliseconds) {
  Rewind();
  SvcDelay(milliseconds);
  FastForward();
}

void YMutex::YLock::Release() {
  if (!m_lock) return;
  // With 3 nested levels rewound by the innermost guard, its Release enters 2, one for each outer
  // guard to leave later.
  if (m_rewound == 0)
    SvcUnlockResourceEx(m_lockHandle, m_lock);
  else
    SvcFastForwardResourceLockEx(m_lockHandle, m_lock, m_rewound - 1);
  m_lock = nullptr;
  m_lockHandle = 0;
  m_rewound = 0;
}

// ---- YMutex

YMutex::YMutex() : m_lock(nullptr), m_lockHandle(0) { Create(); }

YMutex::YMutex(const YString& name) : m_name(name), m_lock(nullptr), m_lockHandle(0) { Create(); }

void YMutex::Create() {
  uint32_t status = SvcAllocateResourceLockEx("YMutex lock", &m_lockHandle, &m_lock);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YMutex::YMutex");
}

YMutex::~YMutex() {
  if (!m_name.empty() && SvcGetGlobalDataEx()->traceEnabled[PERFORMANCE_MUTEX])
    Msg(PERFORMANCE_MUTEX, "%s: %s", m_name.c_str(), m_waitTimer.GetText().c_str());
  uint32_t status = SvcReleaseResourceLockEx(m_lockHandle, &m_lock);
  if (status != SVC_OK) {
    // A destructor must not throw: the error is traced the way a raise
    // traces it, and dropped.
    try {
      YError error(CRITICAL, status, 0, __LINE__, kSource, "TQ::YMutex::~YMutex", nullptr);
      Msg(CRITICAL, "%s", error.what());
    } catch (...) {
    }
  }
}

YMutex::YLock YMutex::Lock() {
  uint64_t start = YCycleTimer::Now();
  SvcLockResourceEx(m_lockHandle, m_lock);
  // Done after entering: the timer has no lock of its own, and this one keeps other threads from
  // updating it meanwhile.
  m_waitTimer.Mark(start);
  return YLock(m_lockHandle, m_lock);
}

}  // namespace TQ
