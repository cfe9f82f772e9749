// Thread-local storage slots: a slot index gives each thread its own
// pointer value, null until the thread sets one. A slot may carry a clean-up
// function that is called with a thread's non-null value when that thread
// ends, and with every thread's non-null value when the slot is freed, so
// the values of ended threads are not lost. Clean-up functions run without
// any lock of this layer held, on the ending or the freeing thread.
//
// Errors are Win32 codes left as the calling thread's last error
// (platform/host_error.h). Every function is safe from any thread; a thread
// reads and writes only its own values.
#pragma once

#include <cstdint>

namespace platform {

enum : uint32_t {
  THREAD_SLOT_NONE = 0xFFFFFFFFu,  // no slot (also: out of slots)
  THREAD_SLOT_COUNT = 1088,        // slots of the process
};

typedef void (*ThreadSlotCleanup)(void* value);

// A free slot (values null on every thread), or THREAD_SLOT_NONE with last
// error ERROR_NO_MORE_ITEMS when all are in use. cleanup may be null.
uint32_t AllocateThreadSlot(ThreadSlotCleanup cleanup);
// The calling thread's value; last error 0. A slot that is not allocated
// gives null with last error ERROR_INVALID_PARAMETER.
void* GetThreadSlotValue(uint32_t slot);
// false with ERROR_INVALID_PARAMETER for a slot that is not allocated, or
// ERROR_NOT_ENOUGH_MEMORY when the thread's storage cannot be had.
bool SetThreadSlotValue(uint32_t slot, void* value);
// Frees the slot after taking every thread's non-null value out of it; the
// slot's clean-up function then runs for each of them (on this thread).
// false with ERROR_INVALID_PARAMETER for a slot that is not allocated.
bool FreeThreadSlot(uint32_t slot);

}  // namespace platform
