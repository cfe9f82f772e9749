/*
 * Keeps the live-object count and the tracker pointer as process-wide atomics, and hands out the
 * count only while the function layer reports a global object.
 */
#include "sup++/global_singletons_least.h"

#include "sup/global_object_least.h"

namespace {
std::atomic<uint64_t> g_liveObjects{0};
std::atomic<TQ::YMemoryTracker*> g_tracker{nullptr};
}  // namespace

std::atomic<uint64_t>* PrvGetLiveObjectCount() {
  return PrvGetGlobalObjectFacts().exists ? &g_liveObjects : nullptr;
}

TQ::YMemoryTracker* PrvGetObjectTracker() { return g_tracker.load(std::memory_order_acquire); }

void PrvSetObjectTracker(TQ::YMemoryTracker* tracker) {
  g_tracker.store(tracker, std::memory_order_release);
}
