// Least form of what the class layer's root needs of the process singletons
// until the process-global object exists: its live-object count and the
// object tracker. Whether the global object exists is the function layer's
// fact (PrvGetGlobalObjectFacts().exists).
#pragma once

#include <atomic>
#include <cstdint>

namespace TQ {
class YMemoryTracker;
}  // namespace TQ

// The live-object count of the process-global object; null while there is
// no global object.
std::atomic<uint64_t>* PrvGetLiveObjectCount();

// The process's object tracker, or null. Set by the global start-up and
// teardown (or a test) while no other thread creates objects.
TQ::YMemoryTracker* PrvGetObjectTracker();
void PrvSetObjectTracker(TQ::YMemoryTracker* tracker);
