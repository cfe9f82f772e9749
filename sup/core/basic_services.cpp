// Basic Services: the 22 sub-steps of the first start-up step, each with
// one undo bit. This table is the one place that orders them.
#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/handle_table.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"
#include "sup/core/qword.h"
#include "sup/core/resource_lock.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/file/attribute_buffer.h"
#include "sup/file/file_api.h"
#include "sup/net/socket_startup.h"
#include "sup/osd/osd_file.h"
#include "sup/osd/osd_lock.h"
#include "sup/service/shell_commands.h"
#include "sup/thread/thread.h"
#include "sup/thread/timer_service.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/language.h"
#include "sup/trace/message_catalogue.h"

namespace {

struct BasicStep {
  uint32_t (*init)();
  uint32_t (*undo)();
  uint32_t bit;
};

uint32_t Nothing() { return SVC_OK; }

// The path-map copies are tracked blocks. A start-up that fails before the
// file services' step would leave them to the block list's shutdown, which
// frees leftovers, and the entries would point at freed memory.
uint32_t UndoMemoryList() {
  PrvReleasePathMap();
  return PrvDeinitMemoryList();
}

const BasicStep kSteps[] = {
    {PrvInitCounterLock, PrvDeinitCounterLock, 0},             // 1 lock of the 64-bit counters
    {OsdInitializeSemaphore, OsdDeinitializeSemaphore, 1},     // 2 lock-layer hook
    {OsdInitializeMemory, OsdDeinitializeMemory, 2},           // 3 memory-layer hook
    {OsdInitializeFile, OsdDeinitializeFile, 3},               // 4 file-layer hook
    {PrvInitGlobalDataLock, PrvDeinitGlobalDataLock, 4},       // 5 global data lock
    {PrvInitMachineFacts, PrvDeinitMachineFacts, 6},           // 6 machine name, OS facts
    {PrvInitMemoryList, UndoMemoryList, 8},                    // 7 tracked-memory list lock
    {PrvInitHandleTables, PrvDeinitHandleTables, 9},           // 8 the 15 handle tables
    {Nothing, PrvDeinitResourceLocks, 10},                     // 9 lock layer
    {PrvInitThreads, PrvDeinitThreads, 11},                    // 10 thread layer
    {PrvInitSockets, PrvDeinitSockets, 12},                    // 11 sockets
    {PrvInitEvents, PrvDeinitEvents, 13},                      // 12 event layer
    {PrvInitFiles, PrvDeinitFiles, 14},                        // 13 file services
    {PrvInitWorkPool, PrvDeinitWorkPool, 16},                  // 14 work pool
    {PrvInitTimerService, PrvDeinitTimerService, 15},          // 15 timer thread, after the pool
    {PrvInitMacros, PrvDeinitMacros, 17},                      // 16 global macro context
    {PrvInitShellCommands, PrvDeinitShellCommands, 27},        // 17 shell commands
    {SvcInitializeGlobal, SvcDeinitializeGlobal, 28},          // 18 process-global objects
    {PrvInitProfiles, PrvDeinitProfiles, 18},                  // 19 profile lock
    {PrvInitLanguage, PrvDeinitLanguage, 19},                  // 20 language
    {PrvInitMessages, PrvDeinitMessages, 20},                  // 21 message catalogue hook
    {PrvInitAttributeBuffers, PrvDeinitAttributeBuffers, 24},  // 22 attribute buffer hook
};
constexpr uint32_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
static_assert(kStepCount == 22, "Basic Services has 22 sub-steps");

PRV_BASIC_STEP_HOOK g_hook = nullptr;

}  // namespace

uint32_t PrvInitBasicServices() {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kStepCount; ++i) {
    const BasicStep& step = kSteps[i];
    uint32_t status = g_hook ? g_hook(i + 1, step.bit, 0) : SVC_OK;
    if (status == SVC_OK) status = step.init();
    if (status != SVC_OK) {
      PrvUndoBasicServices(mask);
      return status;
    }
    mask |= 1u << step.bit;
  }
  return SVC_OK;
}

uint32_t PrvUndoBasicServices(uint32_t mask) {
  for (uint32_t i = kStepCount; i-- > 0;) {
    const BasicStep& step = kSteps[i];
    if (!(mask & (1u << step.bit))) continue;
    if (g_hook) g_hook(i + 1, step.bit, 1);
    step.undo();
  }
  return SVC_OK;
}

uint32_t PrvDeinitBasicServices() { return PrvUndoBasicServices(0xFFFFFFFF); }

void PrvSetBasicServicesHook(PRV_BASIC_STEP_HOOK hook) { g_hook = hook; }
