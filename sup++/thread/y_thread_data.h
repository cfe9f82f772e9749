// One object of type T per thread behind one holder: made by the factory at
// a thread's first request and kept in a thread-local slot that the holder
// owns. Each thread's object belongs to the holder: it is deleted by
// ReleaseThreadSpecificData on that thread, when the thread ends, or by the
// holder's destructor (which takes the objects of every thread).
//
// Throws TQ::YError (level 400, traced before the throw): out of slots (122,
// "Out of tls indicies"), a failing slot read or write (the Win32 error,
// kind 2), a factory that gave null (36; nothing is stored). An empty
// factory throws std::bad_function_call. The holder stays usable after a
// failure.
//
// Getting and creating need no lock: each thread sees only its own object.
// The destructor must run when no other thread uses the holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/host_error.h"
#include "platform/thread_slots.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_type_name.h"
#include "sup/thread/thread.h"

namespace TQ {

// Raises at CRITICAL for "TQ::<owner><<type>>::<member>", with info
// attached when given.
[[noreturn]] void PrvThreadDataRaise(uint32_t line, const char* owner, const char* type,
                                     const char* member, uint32_t code, uint32_t kind,
                                     const char* info);

template <typename T>
class YThreadDataBase : public YBase {
 public:
  // cleanup: mark each thread that gets an object for the end-of-thread
  // event of the thread layer.
  YThreadDataBase(std::function<T*()> factory, bool cleanup)
      : YBase("YThreadData", true), m_factory(std::move(factory)), m_cleanup(cleanup) {}
  ~YThreadDataBase() override {}

  YThreadDataBase(const YThreadDataBase&) = delete;
  YThreadDataBase& operator=(const YThreadDataBase&) = delete;

  // The calling thread's object, made at first use.
  virtual T* operator->() { return GetThreadSpecificData(true); }
  virtual T& operator*() { return *GetThreadSpecificData(true); }
  // The calling thread's object; without create, null when it has none.
  virtual T* GetThreadSpecificData(bool create) = 0;
  // Deletes the calling thread's object; its slot value becomes null.
  virtual void ReleaseThreadSpecificData() = 0;
  // Calls the factory; with the cleanup option marks the calling thread.
  virtual T* CreateData() {
    T* data = m_factory();
    if (m_cleanup) SvcSetThreadCleanupEvent(SvcGetCurrentThreadIdEx());
    return data;
  }

 private:
  std::function<T*()> m_factory;
  bool m_cleanup;
};

template <typename T>
class YThreadData : public YThreadDataBase<T> {
 public:
  explicit YThreadData(std::function<T*()> factory, bool cleanup = false)
      : YThreadDataBase<T>(std::move(factory), cleanup), m_slot(platform::THREAD_SLOT_NONE) {}

  // The calling thread's object, then every other thread's (through the
  // slot's clean-up) and the slot.
  ~YThreadData() override {
    try {
      ReleaseThreadSpecificData();
    } catch (...) {
      // A failing slot read leaves nothing to release.
    }
    uint32_t slot = m_slot.load();
    if (slot != platform::THREAD_SLOT_NONE) platform::FreeThreadSlot(slot);
  }

  T* GetThreadSpecificData(bool create) override {
    uint32_t slot = m_slot.load(std::memory_order_acquire);
    if (slot == platform::THREAD_SLOT_NONE) {
      if (!create) return nullptr;
      slot = AllocateTlsSlot();
    }
    void* value = platform::GetThreadSlotValue(slot);
    if (value) return static_cast<T*>(value);
    uint32_t error = platform::GetLastError();
    if (error != 0)
      PrvThreadDataRaise(__LINE__, "YThreadData", YTypeName<T>::Get(), "GetThreadSpecificData",
                         error, 2, nullptr);
    if (!create) return nullptr;
    T* made = this->CreateData();
    // The owning pointer's check: nothing is stored for a null object.
    if (!made) PrvThreadDataRaise(__LINE__, "YAutoPtr", YTypeName<T>::Get(), "Get", 36, 0, nullptr);
    if (!platform::SetThreadSlotValue(slot, made)) {
      uint32_t failure = platform::GetLastError();
      delete made;
      PrvThreadDataRaise(__LINE__, "YThreadData", YTypeName<T>::Get(), "GetThreadSpecificData",
                         failure, 2, nullptr);
    }
    return made;
  }

  void ReleaseThreadSpecificData() override {
    uint32_t slot = m_slot.load(std::memory_order_acquire);
    if (slot == platform::THREAD_SLOT_NONE) return;
    T* data = static_cast<T*>(platform::GetThreadSlotValue(slot));
    if (!data) return;
    platform::SetThreadSlotValue(slot, nullptr);
    delete data;
  }

 private:
  static void DeleteValue(void* value) { delete static_cast<T*>(value); }

  // Two threads that find no slot at the same moment may each allocate
  // one; the first to store it wins and the other gives its slot back.
  uint32_t AllocateTlsSlot() {
    uint32_t made = platform::AllocateThreadSlot(&DeleteValue);
    if (made == platform::THREAD_SLOT_NONE)
      PrvThreadDataRaise(__LINE__, "YThreadData", YTypeName<T>::Get(), "AllocateTlsSlot", 122, 0,
                         "Out of tls indicies");
    uint32_t expected = platform::THREAD_SLOT_NONE;
    if (m_slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    platform::FreeThreadSlot(made);
    return expected;
  }

  std::atomic<uint32_t> m_slot;
};

}  // namespace TQ
