// The process singletons of the class layer and their start-up step.
#include "sup/core/global_objects.h"

#include <new>

#include "sup++/core/y_error.h"
#include "sup++/core/y_memory_tracker.h"
#include "sup++/text/y_string_cast_manager.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/status.h"
#include "sup/thread/work_pool.h"

namespace {

// Set and cleared on the start-up thread only; read by any thread in
// between.
std::atomic<TQ::YGlobal*> g_global{nullptr};
std::atomic<TQ::YLogBase*> g_logger{nullptr};
std::atomic<TQ::YStringCastManager*> g_castManager{nullptr};
std::atomic<TQ::YMemoryTracker*> g_tracker{nullptr};
std::atomic<std::atomic<uint64_t>*> g_liveObjects{nullptr};

// Each deletion of the teardown stands alone: an error of one does not
// keep the others from running.
template <typename T>
void DeleteQuietly(std::atomic<T*>& slot) {
  T* object = slot.exchange(nullptr);
  try {
    delete object;
  } catch (const TQ::YError&) {
  }
}

}  // namespace

uint32_t SvcInitializeGlobal() {
  try {
    g_logger = new TQ::YLog();
    g_tracker = new TQ::YMemoryTracker();
    g_castManager = new TQ::YStringCastManager();
    TQ::YGlobal* global = new TQ::YGlobal();
    g_global = global;
    // From here on every new class-layer object is counted.
    g_liveObjects = &global->GetLiveObjectCount();
    global->Initialize();
    return SVC_OK;
  } catch (const TQ::YError& error) {
    SvcDeinitializeGlobal();
    uint32_t status = error.GetCcode();
    return status != SVC_OK ? status : uint32_t(SVC_OS_FAILURE);
  } catch (const std::bad_alloc&) {
    SvcDeinitializeGlobal();
    return SVC_OUT_OF_MEMORY;
  } catch (...) {
    SvcDeinitializeGlobal();
    return SVC_OS_FAILURE;
  }
}

uint32_t SvcDeinitializeGlobal() {
  if (TQ::YGlobal* global = g_global.load()) {
    try {
      global->Deinitialize();
    } catch (const TQ::YError&) {
    }
    global->StopBackgroundWork();
    // Objects destroyed from now on are no longer counted.
    g_liveObjects = nullptr;
    DeleteQuietly(g_global);
  }
  PrvDeinitWorkPool();
  // The tracker reports what is still alive through the logger.
  TQ::YMemoryTracker* tracker = g_tracker.exchange(nullptr);
  delete tracker;
  DeleteQuietly(g_logger);
  DeleteQuietly(g_castManager);
  return SVC_OK;
}

TQ::YGlobal* SvcGetGlobal() { return g_global.load(); }
TQ::YLogBase* SvcGetGlobalLogger() { return g_logger.load(); }
TQ::YStringCastManager* SvcGetStringCastManager() { return g_castManager.load(); }

std::atomic<uint64_t>* PrvGetLiveObjectCount() { return g_liveObjects.load(); }
void PrvSetLiveObjectCount(std::atomic<uint64_t>* count) { g_liveObjects = count; }
TQ::YMemoryTracker* PrvGetObjectTracker() { return g_tracker.load(); }
void PrvSetObjectTracker(TQ::YMemoryTracker* tracker) { g_tracker = tracker; }
void PrvSetStringCastManager(TQ::YStringCastManager* manager) { g_castManager = manager; }
void PrvSetGlobal(TQ::YGlobal* global) { g_global = global; }
