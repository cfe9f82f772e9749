// A bounded exchange of reusable entries between producer and consumer
// threads: a free list (entries ready to be filled) and a used list (entries
// filled, waiting to be consumed). The entries in circulation are the
// capacity; producers block when all are in use, consumers when none is
// ready. Abort (optionally with a stored TQ::YError) and complete (end of
// data) end the exchange; the system shutdown event aborts every queue.
//
// T is a shared pointer; entries compare by identity, an empty T is what the
// non-blocking takers return when they find nothing.
//
// Raises (TQ::YError, level SUP_EXC): 66 when aborted while taking or
// waiting (or a copy of the error given to Abort, not traced again); 67 when
// the used list is empty and the data is complete, unless the queue was
// also aborted with an error, which is thrown instead. MoveUsedEntryToFree of an
// entry not queued raises (CRITICAL, 36).
//
// Locking: every operation takes the queue's recursive mutex, which callers
// may already hold; each wait gives up all of the caller's levels and takes
// them back afterwards. Waits are bounded at 15 s and followed by a
// re-check.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_type_name.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_signal_event.h"
#include "sup/core/machine_info.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {

enum : uint32_t {
  YQUEUE_ABORTED = 66,
  YQUEUE_END_OF_DATA = 67,
  YQUEUE_SHUTDOWN_EVENT = 0x10013,
  YQUEUE_WAIT_MS = 15000,
};

template <typename T>
class YQueue : public YBase {
 public:
  typedef std::function<bool(const T&)> Predicate;
  typedef std::list<T> List;
  typedef typename List::iterator Position;

  YQueue() : YBase("YQueue", true), m_mutex(new YMutex()), m_ownsMutex(true) {
    try {
      Subscribe();
    } catch (...) {
      delete m_mutex;
      throw;
    }
  }
  // Shares the caller's lock; the queue does not delete it.
  explicit YQueue(YMutex* mutex) : YBase("YQueue", true), m_mutex(mutex), m_ownsMutex(false) {
    Subscribe();
  }
  YQueue(const YQueue&) = delete;
  YQueue& operator=(const YQueue&) = delete;

  ~YQueue() override {
    m_shutdown.Release();
    try {
      Clear();
    } catch (const YError&) {
    }
    if (m_ownsMutex) delete m_mutex;
  }

  virtual void Reset() {
    YMutex::YLock lock = m_mutex->Lock();
    Flush();
    m_free.clear();
    m_used.clear();
    m_aborted = false;
    m_complete = false;
    m_error = 0;
  }
  virtual void Clear() {
    YMutex::YLock lock = m_mutex->Lock();
    SetAborted(true);
    m_free.clear();
    m_used.clear();
  }
  virtual void Flush() {
    YMutex::YLock lock = m_mutex->Lock();
    SetAborted(true);
    while (!m_used.empty()) {
      T entry = RemoveUsed(m_used.begin());
      InsertFree(m_free.end(), entry);
    }
  }

  virtual List GetFreeEntries() {
    YMutex::YLock lock = m_mutex->Lock();
    List out;
    while (HasFreeEntry()) out.push_back(GetFreeEntry(true));
    return out;
  }
  virtual T GetFreeEntry(Predicate predicate, bool mustMatch, bool wait) {
    YMutex::YLock lock = m_mutex->Lock();
    while (m_free.empty() && !m_aborted && wait) WaitForFree(lock);
    if (m_aborted) RaiseAborted("GetFreeEntry");
    for (;;) {
      for (Position it = m_free.begin(); it != m_free.end(); ++it) {
        if (predicate(*it)) return RemoveFree(it);
      }
      if (!mustMatch) return m_free.empty() ? T() : RemoveFree(std::prev(m_free.end()));
      if (!wait) return T();
      WaitForFree(lock);
      if (m_aborted) RaiseAborted("GetFreeEntry");
    }
  }
  virtual T GetFreeEntry(bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    while (m_free.empty() && !m_aborted) WaitForFree(lock);
    if (m_aborted) RaiseAborted("GetFreeEntry");
    return RemoveFree(front ? m_free.begin() : std::prev(m_free.end()));
  }
  virtual T PopFreeEntry(bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    if (m_free.empty()) return T();
    return RemoveFree(front ? m_free.begin() : std::prev(m_free.end()));
  }
  virtual void PutFreeEntry(const T& entry, bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    if (!entry) SvcEnterDebugger();
    InsertFree(front ? m_free.begin() : m_free.end(), entry);
    WakeOne(m_freeWaiters, m_freeSignal);
  }
  virtual void PutFreeEntries(const List& entries, bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    for (const T& entry : entries) PutFreeEntry(entry, front);
  }
  virtual uint32_t GetFreeWaitCount() {
    YMutex::YLock lock = m_mutex->Lock();
    return m_freeWaiters;
  }
  virtual void WaitForFree() {
    YMutex::YLock lock = m_mutex->Lock();
    WaitForFree(lock);
  }

  virtual List GetUsedEntriesIf(Predicate predicate, bool mustMatch, bool wait) {
    YMutex::YLock lock = m_mutex->Lock();
    List out;
    bool first = true;
    for (;;) {
      T entry;
      try {
        entry = GetUsedEntry(predicate, mustMatch, first ? wait : false);
      } catch (const YError& error) {
        if (error.GetCcode() == YQUEUE_END_OF_DATA && !out.empty()) break;
        throw;
      }
      first = false;
      if (!entry) break;
      out.push_back(entry);
    }
    return out;
  }
  virtual List GetUsedEntries() {
    YMutex::YLock lock = m_mutex->Lock();
    List out;
    while (HasUsedEntry()) out.push_back(GetUsedEntry(true));
    return out;
  }
  virtual int FindUsedEntry(const T& entry) {
    YMutex::YLock lock = m_mutex->Lock();
    int index = 0;
    for (const T& used : m_used) {
      if (used == entry) return index;
      ++index;
    }
    return -1;
  }
  virtual T GetUsedEntry(Predicate predicate, bool mustMatch, bool wait) {
    YMutex::YLock lock = m_mutex->Lock();
    while (m_used.empty() && !m_complete && !m_aborted && wait) WaitForUsed(lock);
    // The error a queue was aborted with outranks its end of data: a
    // consumer must not read a failure as the data's normal end.
    if (m_used.empty() && m_complete && !HasStoredError()) RaiseEndOfData("GetUsedEntry");
    if (m_aborted) RaiseAborted("GetUsedEntry");
    for (;;) {
      for (Position it = m_used.begin(); it != m_used.end(); ++it) {
        if (predicate(*it)) return RemoveUsed(it);
      }
      if (!mustMatch) return m_used.empty() ? T() : RemoveUsed(std::prev(m_used.end()));
      if (!wait) return T();
      WaitForUsed(lock);
      if (m_aborted) RaiseAborted("GetUsedEntry");
    }
  }
  virtual T GetUsedEntry(uint32_t index) {
    YMutex::YLock lock = m_mutex->Lock();
    WaitForUsedOrEnd(lock, "GetUsedEntry");
    Position it = m_used.begin();
    for (uint32_t i = 0; i < index && std::next(it) != m_used.end(); ++i) ++it;
    return RemoveUsed(it);
  }
  virtual T GetUsedEntry(bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    WaitForUsedOrEnd(lock, "GetUsedEntry");
    return RemoveUsed(front ? m_used.begin() : std::prev(m_used.end()));
  }
  virtual T PopUsedEntry(bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    if (m_used.empty()) return T();
    return RemoveUsed(front ? m_used.begin() : std::prev(m_used.end()));
  }
  // Good only while the entry stays queued: hold the queue lock when other
  // takers share the queue.
  virtual const T& GetUsedEntryRef() {
    YMutex::YLock lock = m_mutex->Lock();
    WaitForUsedOrEnd(lock, "GetUsedEntryRef");
    return m_used.front();
  }
  virtual void PutUsedEntry(const T& entry, bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    InsertUsed(front ? m_used.begin() : m_used.end(), entry);
    WakeOne(m_usedWaiters, m_usedSignal);
  }
  virtual void InsertUsedEntryBefore(const T& entry, Predicate predicate) {
    YMutex::YLock lock = m_mutex->Lock();
    Position it = m_used.begin();
    while (it != m_used.end() && !predicate(*it)) ++it;
    InsertUsed(it, entry);
    WakeOne(m_usedWaiters, m_usedSignal);
  }
  virtual void PutUsedEntries(const List& entries, bool front) {
    YMutex::YLock lock = m_mutex->Lock();
    for (const T& entry : entries) PutUsedEntry(entry, front);
  }
  virtual uint32_t GetUsedWaitCount() {
    YMutex::YLock lock = m_mutex->Lock();
    return m_usedWaiters;
  }
  virtual void WaitForUsed() {
    YMutex::YLock lock = m_mutex->Lock();
    WaitForUsed(lock);
  }
  // For a caller that tested its condition under lock (this queue's
  // mutex): counts it as a used waiter before the lock is given up, so
  // that no put between the test and the wait is missed. Waits at most ms.
  void WaitForUsed(YMutex::YLock& lock, uint32_t ms) {
    WaitOn(lock, m_usedWaiters, m_usedSignal, ms);
  }
  // The same for a free waiter.
  void WaitForFree(YMutex::YLock& lock, uint32_t ms) {
    WaitOn(lock, m_freeWaiters, m_freeSignal, ms);
  }
  // Waits until the free list holds count entries: every entry has come
  // home. Raises as GetFreeEntry when the queue is aborted first.
  void WaitForFreeCount(uint32_t count) {
    YMutex::YLock lock = m_mutex->Lock();
    while (m_free.size() < count) {
      if (m_aborted) RaiseAborted("WaitForFreeCount");
      WaitForFree(lock);
    }
  }
  // Wakes every waiter of both kinds without changing the queue, for a
  // change the lists do not show (an answer that makes an entry takeable).
  void WakeWaiters() {
    YMutex::YLock lock = m_mutex->Lock();
    WakeAll();
  }

  virtual bool MoveUsedEntryToFreeIf(Predicate predicate) {
    YMutex::YLock lock = m_mutex->Lock();
    for (Position it = m_used.begin(); it != m_used.end(); ++it) {
      if (predicate(*it)) {
        MoveUsedEntryToFreeAt(it);
        return true;
      }
    }
    return false;
  }
  virtual void MoveUsedEntryToFree(const T& entry) {
    YMutex::YLock lock = m_mutex->Lock();
    for (Position it = m_used.begin(); it != m_used.end(); ++it) {
      if (*it == entry) {
        MoveUsedEntryToFreeAt(it);
        return;
      }
    }
    YRaiseInfo(CRITICAL, 36, YERROR_KIND_STATUS, __LINE__, kSource(),
               FunctionName("MoveUsedEntryToFree"), "Entry not in queue");
  }
  virtual void MoveUsedEntryToFreeAt(Position position) {
    YMutex::YLock lock = m_mutex->Lock();
    T entry = RemoveUsed(position);
    PutFreeEntry(entry, true);
  }
  virtual void MoveAllUsedEntriesToFree() {
    YMutex::YLock lock = m_mutex->Lock();
    while (!m_used.empty()) {
      T entry = RemoveUsed(m_used.begin());
      PutFreeEntry(entry, true);
    }
  }
  virtual bool IsInUsedList(const T& entry) { return FindUsedEntry(entry) >= 0; }
  virtual bool FindUsedEntryIf(Predicate predicate, const T& before) {
    YMutex::YLock lock = m_mutex->Lock();
    return FindIn(m_used, predicate, before);
  }
  virtual bool IsInFreeList(const T& entry) {
    YMutex::YLock lock = m_mutex->Lock();
    for (const T& free : m_free) {
      if (free == entry) return true;
    }
    return false;
  }
  virtual bool FindFreeEntryIf(Predicate predicate, const T& before) {
    YMutex::YLock lock = m_mutex->Lock();
    return FindIn(m_free, predicate, before);
  }
  // True also when aborted, so that drain loops reach the raising call.
  virtual bool HasUsedEntry() {
    YMutex::YLock lock = m_mutex->Lock();
    return !m_used.empty() || IsAborted();
  }
  virtual bool HasFreeEntry() {
    YMutex::YLock lock = m_mutex->Lock();
    return !m_free.empty() || IsAborted();
  }
  // Rethrows a copy of the stored error when aborted with one.
  virtual bool IsAborted() {
    if (m_aborted) {
      YMutex::YLock lock = m_mutex->Lock();
      if (m_error.IsErrorSet()) throw YError(m_error);
    }
    return m_aborted;
  }
  virtual bool IsComplete() { return m_complete; }
  virtual void Abort(const YError& error) {
    YMutex::YLock lock = m_mutex->Lock();
    m_error = error;
    SetAborted(true);
  }
  virtual void CheckError() {
    YMutex::YLock lock = m_mutex->Lock();
    if (m_error.IsErrorSet()) throw YError(m_error);
  }
  virtual void SetAborted(bool aborted) {
    YMutex::YLock lock = m_mutex->Lock();
    m_aborted = aborted;
    if (!aborted) m_error = 0;
    WakeAll();
  }
  // With wait, returns once the used list is empty or the queue aborted.
  virtual void SetComplete(bool complete, bool wait) {
    YMutex::YLock lock = m_mutex->Lock();
    m_complete = complete;
    WakeAll();
    lock.Rewind();
    while (wait && GetUsedCount() != 0 && !IsAborted()) SvcPollingDispatch();
    lock.FastForward();
  }
  // Whole percent, truncated; 0 when the queue holds nothing.
  virtual void GetUsedPercent(uint32_t& percent, uint32_t& used, uint32_t& total) {
    YMutex::YLock lock = m_mutex->Lock();
    used = static_cast<uint32_t>(m_used.size());
    total = used + static_cast<uint32_t>(m_free.size());
    percent = total == 0 ? 0 : static_cast<uint32_t>(uint64_t(used) * 100 / total);
  }
  virtual uint32_t GetTotalCount() {
    YMutex::YLock lock = m_mutex->Lock();
    return static_cast<uint32_t>(m_used.size() + m_free.size());
  }
  virtual uint32_t GetUsedCount() {
    YMutex::YLock lock = m_mutex->Lock();
    return static_cast<uint32_t>(m_used.size());
  }
  virtual uint32_t GetFreeCount() {
    YMutex::YLock lock = m_mutex->Lock();
    return static_cast<uint32_t>(m_free.size());
  }
  virtual void InsertFree(Position position, const T& entry) { m_free.insert(position, entry); }
  virtual void InsertUsed(Position position, const T& entry) { m_used.insert(position, entry); }
  // The end position removes the last entry; an empty list gives an empty T.
  virtual T RemoveFree(Position position) { return RemoveFrom(m_free, position); }
  virtual T RemoveUsed(Position position) { return RemoveFrom(m_used, position); }

 protected:
  static const char* kSource() { return "sup++\\YQueue"; }

  // Gives up every level of the caller, waits for the signal, takes them
  // back. The result is not examined: callers re-check their condition.
  void WaitForFree(YMutex::YLock& lock) { WaitOn(lock, m_freeWaiters, m_freeSignal); }
  void WaitForUsed(YMutex::YLock& lock) { WaitOn(lock, m_usedWaiters, m_usedSignal); }
  void WaitOn(YMutex::YLock& lock, uint32_t& waiters, const YSignalEvent& signal,
              uint32_t ms = YQUEUE_WAIT_MS) {
    ++waiters;
    lock.Rewind();
    signal.Wait(ms);
    lock.FastForward();
    --waiters;
  }
  void WakeOne(uint32_t waiters, const YSignalEvent& signal) {
    if (waiters != 0) signal.Signal();
  }
  void WakeAll() {
    for (uint32_t i = 0; i < m_freeWaiters; ++i) m_freeSignal.Signal();
    for (uint32_t i = 0; i < m_usedWaiters; ++i) m_usedSignal.Signal();
  }
  // "TQ::YQueue<class X>::operation"
  static YString FunctionName(const char* operation) {
    YString name("TQ::YQueue<");
    name += YTypeName<T>::Get();
    name += " >::";
    name += operation;
    return name;
  }
  [[noreturn]] void RaiseAborted(const char* operation) {
    if (m_error.IsErrorSet()) throw YError(m_error);
    YString function = FunctionName(operation);
    YRaise(SUP_EXC, YQUEUE_ABORTED, YERROR_KIND_STATUS, __LINE__, kSource(), function);
  }
  [[noreturn]] void RaiseEndOfData(const char* operation) {
    YString function = FunctionName(operation);
    YRaise(SUP_EXC, YQUEUE_END_OF_DATA, YERROR_KIND_STATUS, __LINE__, kSource(), function);
  }
  // Slots 16, 17 and 19: wait for a used entry; 67 once complete and empty.
  // With entries available the aborted state is not tested.
  // A stored error outranks the end of data, as in slot 15.
  void WaitForUsedOrEnd(YMutex::YLock& lock, const char* operation) {
    while (m_used.empty()) {
      if (m_complete && !HasStoredError()) break;
      if (m_aborted) RaiseAborted(operation);
      WaitForUsed(lock);
    }
    if (m_used.empty()) RaiseEndOfData(operation);
  }
  bool HasStoredError() const { return m_aborted && m_error.IsErrorSet(); }
  static bool FindIn(const List& list, const Predicate& predicate, const T& before) {
    for (const T& entry : list) {
      if (before && entry == before) return false;
      if (predicate(entry)) return true;
    }
    return false;
  }
  static T RemoveFrom(List& list, Position position) {
    if (list.empty()) return T();
    if (position == list.end()) --position;
    T entry = *position;
    list.erase(position);
    return entry;
  }
  List& FreeList() { return m_free; }
  List& UsedList() { return m_used; }
  YMutex* Mutex() { return m_mutex; }

 private:
  void Subscribe() {
    m_shutdown.Allocate([this](const _tagVariant*) { SetAborted(true); }, YQUEUE_SHUTDOWN_EVENT);
  }

  YMutex* m_mutex;
  uint32_t m_usedWaiters = 0;
  uint32_t m_freeWaiters = 0;
  YError m_error;
  YEvent m_shutdown;
  List m_free;
  List m_used;
  bool m_ownsMutex;
  YSignalEvent m_freeSignal;
  YSignalEvent m_usedSignal;
  std::atomic<bool> m_aborted{false};
  std::atomic<bool> m_complete{false};
};

// A queue of heap buffers that also bounds the bytes its entries hold
// (capacities, Size(false)). Never raises for the bound: a producer whose
// used entry does not fit waits until it fits, the queue is aborted, a
// memory-full callback was called, or the used list is empty (an entry
// larger than the limit by itself is then admitted).
template <typename T>
class YHeapPtrQueue : public YQueue<T> {
 public:
  typedef YQueue<T> Base;
  typedef typename Base::Position Position;
  typedef std::function<void()> MemoryFullCallback;

  explicit YHeapPtrQueue(uint64_t limit) : m_limit(limit), m_accounted(0) {}
  // Shares the caller's lock, as YQueue(YMutex*) does.
  YHeapPtrQueue(YMutex* mutex, uint64_t limit) : Base(mutex), m_limit(limit), m_accounted(0) {}
  ~YHeapPtrQueue() override { m_memoryFull = nullptr; }

  void SetMemoryFullCallback(MemoryFullCallback callback) {
    YMutex::YLock lock = Base::Mutex()->Lock();
    m_memoryFull = std::move(callback);
  }
  uint64_t GetLimit() const { return m_limit; }
  // Applies to later insertions; entries already held stay as they are.
  void SetLimit(uint64_t limit) {
    YMutex::YLock lock = Base::Mutex()->Lock();
    m_limit = limit;
  }

  void InsertFree(Position position, const T& entry) override {
    YMutex::YLock lock = Base::Mutex()->Lock();
    uint64_t capacity = entry ? entry->Size(false) : 0;
    if (entry && m_accounted + capacity > m_limit) {
      entry->Shrink(Clamp32(m_accounted + capacity - m_limit), true);
      capacity = entry->Size(false);
    }
    m_accounted += capacity;
    Base::InsertFree(position, entry);
  }
  void InsertUsed(Position position, const T& entry) override {
    YMutex::YLock lock = Base::Mutex()->Lock();
    uint64_t capacity = entry ? entry->Size(false) : 0;
    while (m_accounted + capacity > m_limit && !Base::UsedList().empty()) {
      if (Base::IsAborted()) break;
      for (T& free : Base::FreeList()) ShrinkFreeEntry(free, entry);
      if (m_memoryFull) {
        m_memoryFull();
        break;
      }
      GetAccountedSize(true);
      if (m_accounted + capacity <= m_limit || Base::IsAborted()) break;
      lock.Rewind();
      SvcDelay(500);
      lock.FastForward();
    }
    m_accounted += capacity;
    Base::InsertUsed(position, entry);
  }
  T RemoveFree(Position position) override { return Uncount(Base::RemoveFree(position)); }
  T RemoveUsed(Position position) override { return Uncount(Base::RemoveUsed(position)); }

  virtual void ShrinkFreeEntry(T& freeEntry, const T& newEntry) {
    YMutex::YLock lock = Base::Mutex()->Lock();
    if (!freeEntry) return;
    uint64_t sum = m_accounted + (newEntry ? newEntry->Size(true) : 0);
    uint64_t distance = sum >= m_limit ? sum - m_limit : m_limit - sum;
    freeEntry->Shrink(Clamp32(distance), true);
  }
  virtual uint64_t GetAccountedSize(bool recount) {
    YMutex::YLock lock = Base::Mutex()->Lock();
    if (recount) {
      uint64_t sum = 0;
      for (const T& entry : Base::UsedList()) sum += entry ? entry->Size(false) : 0;
      for (const T& entry : Base::FreeList()) sum += entry ? entry->Size(false) : 0;
      m_accounted = sum;
    }
    return m_accounted;
  }

 private:
  static uint32_t Clamp32(uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n); }
  T Uncount(const T& entry) {
    uint64_t capacity = entry ? entry->Size(false) : 0;
    if (m_accounted < capacity) {
      GetAccountedSize(true);
    } else {
      m_accounted -= capacity;
    }
    return entry;
  }

  uint64_t m_limit;
  uint64_t m_accounted;
  MemoryFullCallback m_memoryFull;
};

}  // namespace TQ
