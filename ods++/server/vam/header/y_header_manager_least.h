// The object's header manager as far as an object context needs it: its
// end-of-data and deinitialize steps are empty, its lock is printed by the
// performance dump.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_mutex.h"

class YHeaderManager : public TQ::YBase {
 public:
  YHeaderManager() : TQ::YBase("YHeaderManager", true), m_lock(kLockName) {}
  ~YHeaderManager() override {}

  void EndOfData(TQ::YError& status) {}
  void Deinitialize() {}
  static constexpr const char* kLockName = "Vam: Header manager lock";
  TQ::YMutex& GetLock() { return m_lock; }

 private:
  TQ::YMutex m_lock;
};
