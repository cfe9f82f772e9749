/*
 * Wraps one semaphore record: the constructor allocates it or throws, Signal unlocks it, Wait
 * locks it and the destructor releases it.
 */
#include "sup++/thread/y_signal_event.h"

#include <cstring>

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const uint32_t kSemaphoreNotCreated = 34;

}  // namespace

YSignalEvent::YSignalEvent() {
  std::memset(&m_semaphore, 0, sizeof m_semaphore);
  // Set after the clearing, which would wipe it, and before the allocation, which is handed the
  // record.
  m_semaphore.kind = SYSSEM_EVENT;
  // A throw here skips the destructor, so OsdReleaseSemaphore is not called.
  if (OsdAllocateSemaphore(&m_semaphore) != SVC_OK)
    YRaise(CRITICAL, kSemaphoreNotCreated, 0, __LINE__, "sup++\\YSignalEvent",
           "TQ::YSignalEvent::YSignalEvent");
}

YSignalEvent::~YSignalEvent() { OsdReleaseSemaphore(&m_semaphore); }

void YSignalEvent::Signal() const { OsdUnlockSemaphore(&m_semaphore); }

bool YSignalEvent::Wait(uint32_t milliseconds) const {
  return OsdLockSemaphore(&m_semaphore, milliseconds) == SVC_OK;
}

}  // namespace TQ
