// The class layer's process singletons: the global trace logger, the
// object tracker, the string cast manager and the process-global object.
// Basic Services makes them (SvcInitializeGlobal) and removes them
// (SvcDeinitializeGlobal) on the start-up thread; other threads may use
// them only in between. Outside that window every getter gives null.
#pragma once

#include <atomic>
#include <cstdint>

#include "sup/core/sup_types.h"

namespace TQ {
class YGlobal;
class YLogBase;
class YMemoryTracker;
class YStringCastManager;
}  // namespace TQ

// Makes, in this order, the global logger (no file yet), the object
// tracker, the string cast manager and the global object, then initialises
// the global object (trace file, trace levels, dump settings, string cache
// timer). 0, or the mapped status code of the first failure; nothing is
// left behind then.
SVCAPI uint32_t SvcInitializeGlobal();
// Deinitialises and deletes the global object, stops the work pool, then
// deletes the object tracker (which reports what is still alive), the
// logger and the string cast manager. Returns 0.
SVCAPI uint32_t SvcDeinitializeGlobal();

SVCAPI TQ::YGlobal* SvcGetGlobal();
SVCAPI TQ::YLogBase* SvcGetGlobalLogger();
SVCAPI TQ::YStringCastManager* SvcGetStringCastManager();

// What every class-layer object reaches while it is made and destroyed:
// the live-object count of the global object (null while there is none)
// and the object tracker (null outside the start-up window). Start-up
// publishes both; a test may set them while no other thread makes objects.
std::atomic<uint64_t>* PrvGetLiveObjectCount();
void PrvSetLiveObjectCount(std::atomic<uint64_t>* count);
TQ::YMemoryTracker* PrvGetObjectTracker();
void PrvSetObjectTracker(TQ::YMemoryTracker* tracker);
// Test seam: installs a string cast manager (null: none) without start-up;
// the caller keeps it and removes it before it goes.
void PrvSetStringCastManager(TQ::YStringCastManager* manager);
// Test seam: installs a global object (null: none) without start-up, for
// the file layer's tests that need one to exist; the caller keeps it and
// removes it before it goes.
void PrvSetGlobal(TQ::YGlobal* global);
