// Operating-system layer of the thread layer: host threads, thread ids,
// priorities, yields and sleeps. Only the thread layer (sup/thread/thread.h)
// starts threads through it.
#pragma once

#include "sup/thread/thread.h"

// Basic Services hooks of the thread layer; no work. Return 0.
SVCAPI uint32_t OsdInitializeThread();
SVCAPI uint32_t OsdDeinitializeThread();
// Clamps the block's stack size to 2048-65536, rounds it down to a
// multiple of 16 and stores it back, then starts a host thread running
// PrvRunThread(block). The host thread gets at least 256 KiB, since the
// host's C library and the sanitizers need more stack than Windows does.
// 0, or 14 when the host refuses.
SVCAPI uint32_t OsdAllocateThread(_tagSYSTHR* block);
// Ends the calling thread. Does not return.
SVCAPI void OsdReleaseThread();
SVCAPI uint32_t OsdGetCurrentThreadId(uint32_t* id);
// The levels of SvcSetPriority. Returns 0.
SVCAPI uint32_t OsdSetPriority(uint32_t priority);
// Yield / SvcDispatch and a 1 ms sleep / sleep. Return 0.
SVCAPI uint32_t OsdDispatch();
SVCAPI uint32_t OsdPollingDispatch();
SVCAPI uint32_t OsdDelay(uint32_t milliseconds);
// In a debug build, gives the calling thread the block's name for the
// debugger (the host's thread name, cut to 15 bytes); otherwise nothing.
// Returns 0.
SVCAPI uint32_t OsdSetThreadName(_tagSYSTHR* block);

// The thread layer's body of every started thread (sup/thread/thread.cpp).
void PrvRunThread(_tagSYSTHR* block);
