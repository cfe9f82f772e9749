// The object's header manager as far as the object roads need it: it keeps
// its context and the sequence ids from 1; its end-of-data and deinitialize
// steps are empty, its lock is printed by the performance dump.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_mutex.h"

class YObjectContextBase;

class YHeaderManager : public TQ::YBase {
 public:
  YHeaderManager() : TQ::YBase("YHeaderManager", true), m_lock(kLockName) {}
  ~YHeaderManager() override {}

  void Initialize(YObjectContextBase* context) {
    TQ::YMutex::YLock lock = m_lock.Lock();
    m_context = context;
    m_sequenceId = 1;
  }
  uint64_t GetNextSequenceId() {
    TQ::YMutex::YLock lock = m_lock.Lock();
    return m_sequenceId;
  }
  // The end-of-data hook.
  void EndOfData() {}
  void EndOfData(TQ::YError& status) {}
  void Deinitialize() {}
  static constexpr const char* kLockName = "Vam: Header manager lock";
  TQ::YMutex& GetLock() { return m_lock; }
  YObjectContextBase* GetContext() const { return m_context; }

 private:
  TQ::YMutex m_lock;
  YObjectContextBase* m_context = nullptr;  // not owned: the context embeds the manager
  uint64_t m_sequenceId = 0;
};
