// A counting semaphore of the class layer: initial count 0, maximum 0x8000.
// Any thread may signal or wait; signals beyond the maximum are dropped.
#pragma once

#include <cstdint>

#include "sup/core/lock_record.h"

namespace TQ {

class YSignalEvent {
 public:
  // Throws TQ::YError (400, 34) when the semaphore cannot be made.
  YSignalEvent();
  YSignalEvent(const YSignalEvent&) = delete;
  YSignalEvent& operator=(const YSignalEvent&) = delete;
  ~YSignalEvent();

  // Adds one to the count.
  void Signal() const;
  // True when a signal was taken within milliseconds (INFINITE: no limit);
  // false on time-out or failure.
  bool Wait(uint32_t milliseconds) const;

 private:
  mutable _tagSYSSEM m_semaphore;  // kind SYSSEM_EVENT
};

}  // namespace TQ
