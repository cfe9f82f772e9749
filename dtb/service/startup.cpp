/*
 * Brings the catalog service up in twelve numbered steps and takes it down again. PrvInitDatabase
 * runs the steps through RunStep and notes each success in an array indexed by step number.
 * PrvDeinitDatabase undoes just the steps marked there, in an order of its own that is not the
 * plain reverse. A failed start passes the array as it stands, while a stop passes one with every
 * step marked. The catalog lock is made before the catalog is opened and released after it is
 * closed.
 */
#include "dtb/service/startup.h"

#include "dtb/client/commands.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/classes.h"
#include "dtb/service/connections.h"
#include "dtb/service/event_handler.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/registration.h"
#include "dtb/service/service_state.h"
#include "dtb/service/well_known_objects.h"
#include "sup/config/profile_api.h"
#include "sup/core/machine_info.h"
#include "sup/core/resource_lock.h"
#include "sup/core/startup.h"
#include "sup/core/tagged_list.h"
#include "sup/service/service_registry.h"
#include "sup/thread/events.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/trace.h"

namespace {

// kSteps sizes the texts and the completion arrays; a new step also needs a case in RunStep and
// its undo in PrvDeinitDatabase.
enum : uint32_t { kSteps = 12, kGroup = 30 };

uint32_t InitLocks() {
  DtbServiceState& state = DtbState();
  // A depth left from an earlier run would keep the outermost unlock from seeing 1 and committing.
  state.lockDepth = 0;
  uint32_t status =
      SvcAllocateResourceLockEx("Dtb: Catalog Lock", &state.lockHandle, &state.lockRecord);
  // A failed step is not marked completed, so the teardown skips it and this step must clean up
  // after itself.
  if (status != 0) {
    SvcReleaseResourceLockEx(state.lockHandle, &state.lockRecord);
    state.lockHandle = 0;
  }
  return status;
}

uint32_t DeinitLocks() {
  DtbServiceState& state = DtbState();
  uint32_t status = SvcReleaseResourceLockEx(state.lockHandle, &state.lockRecord);
  state.lockHandle = 0;
  return status;
}

uint32_t InitEventHandler() {
  DtbServiceState& state = DtbState();
  return SvcAllocateEventHandler(PrvDatabaseEventHandler, "Dtb: Main database event handler",
                                 state.instance->handle, nullptr, 0x10000, &state.mainEventHandler);
}

uint32_t RegisterService() {
  uint32_t status =
      SvcRegisterService(DtbState().instance, "Dtb: Catalog Service", DTB_SERVICE_ID, 1);
  if (status == 0) Msg(DTB_TRACE, "Dtb: Registered catalog service");
  return status;
}

struct Step {
  const char* failure;
};

// The text at index i belongs to step i + 1, so the order must match the cases of RunStep. The %e
// takes the status of the failed step.
const Step kStepTexts[kSteps] = {
    {"Dtb: Failed to initialize PrvDtbLoadMessage() (%e)"},
    {"Dtb: Failed to initialize PrvInitDatabaseLocks() (%e)"},
    {"Dtb: Failed to initialize PrvOpenDatabase() (%e)"},
    {"Dtb: Failed to initialize SvcInitializeTaggedList(LT_NORMAL, sizeof(DTBLOCK), &LockList) "
     "(%e)"},
    {"Dtb: Failed to initialize PrvInitServerClasses() (%e)"},
    {"Dtb: Failed to initialize PrvInitViews(hProf) (%e)"},
    {"Dtb: Failed to initialize PrvSetupObjects(NULL) (%e)"},
    {"Dtb: Failed to initialize PrvRegInitialize() (%e)"},
    {"Dtb: Failed to initialize SvcUpdateLoadState(DatabaseInstance, IF_RUNNING) (%e)"},
    {"Dtb: Failed to initialize PrvInitDatabaseEventHandler() (%e)"},
    {"Dtb: Failed to initialize PrvRegisterDatabaseService() (%e)"},
    {"Dtb: Failed to initialize PrvInitConnectionManager(hProf) (%e)"},
};

// Steps count from 1; the start loop never reaches the default case.
uint32_t RunStep(uint32_t step, uint64_t profile) {
  DtbServiceState& state = DtbState();
  switch (step) {
    case 1:
      return PrvDtbLoadMessage();
    case 2:
      return InitLocks();
    case 3:
      return PrvOpenDatabase();
    case 4:
      return SvcInitializeTaggedList(1, sizeof(DTBLOCK), &state.lockList);
    case 5:
      return PrvInitServerClasses();
    case 6:
      return PrvInitViews(profile);
    case 7:
      return PrvSetupObjects(nullptr);
    case 8:
      return PrvRegInitialize();
    case 9:
      return SvcUpdateLoadState(state.instance, SVC_LOAD_RUNNING);
    case 10:
      return InitEventHandler();
    case 11:
      return RegisterService();
    case 12:
      return PrvInitConnectionManager(profile);
    default:
      return 3;
  }
}

// Undoes the completed steps in the teardown's order.
uint32_t PrvDeinitDatabase(const bool completed[kSteps + 1]) {
  DtbServiceState& state = DtbState();
  // The flag is raised under the lock when there is one, so a change in progress is finished
  // first. When step 2 failed there is no lock to take.
  if (completed[2]) PrvLockCatalog();
  __atomic_store_n(&state.shuttingDown, 1u, __ATOMIC_SEQ_CST);
  if (completed[2]) PrvUnlockCatalog();
  if (completed[11]) {
    SvcDeregisterService(state.instance);
    Msg(DTB_TRACE, "Dtb: Deregistered catalog service");
  }
  if (completed[10]) {
    SvcReleaseEventHandler(state.mainEventHandler);
    state.mainEventHandler = 0;
  }
  if (completed[9]) SvcUpdateLoadState(state.instance, SVC_LOAD_STOPPED);
  if (completed[12]) PrvDeinitConnectionManager();
  if (completed[8]) PrvRegDeinitialize();
  if (completed[6]) PrvReleaseViews(true);
  if (completed[5]) PrvDeinitServerClasses();
  // The catalog closes before the lock list and the lock go, although the list was set up after
  // the opening.
  if (completed[3]) PrvCloseDatabase();
  if (completed[4]) SvcDeinitializeTaggedList(&state.lockList);
  if (completed[2]) DeinitLocks();
  if (completed[1]) PrvDtbUnloadMessage();
  return 0;
}

uint32_t PrvInitDatabase(_tagSYSINS* instance, uint64_t profile) {
  DtbServiceState& state = DtbState();
  __atomic_store_n(&state.shuttingDown, 0u, __ATOMIC_SEQ_CST);
  state.instance = instance;
  // One slot more than there are steps, so the step number is the index and slot 0 stays unused.
  bool completed[kSteps + 1] = {};
  for (uint32_t step = 1; step <= kSteps; ++step) {
    uint32_t status = RunStep(step, profile);
    if (status != 0) {
      // Reported before the undo, which ends by unloading the message group. If step 5 fails, the
      // text at index 4 is used and steps 1 to 4 are undone.
      Msg(CRITICAL, kStepTexts[step - 1].failure, status);
      PrvDeinitDatabase(completed);
      SvcSetFatalError(DTB_STATUS_FATAL_START);
      return DTB_STATUS_FATAL_START;
    }
    completed[step] = true;
  }
  // The build decides the default, 10 or 300. A value from the profile replaces it only when the
  // read succeeds, and a failed read does not fail the start.
  state.loadInterval = SvcIsDebugBuild() ? DTB_LOAD_INTERVAL_DEBUG : DTB_LOAD_INTERVAL;
  uint32_t interval = state.loadInterval;
  if (SvcGetProfileDword(profile, "configuration", "databaseLoadInterval", state.loadInterval,
                         &interval) == 0)
    state.loadInterval = interval;
  return 0;
}

}  // namespace

uint32_t PrvDtbLoadMessage() { return SvcLoadMessage(kGroup, "xxxdtb"); }
uint32_t PrvDtbUnloadMessage() { return SvcUnloadMessage(kGroup); }

uint32_t PrvDtbStart(_tagSYSINS* instance, uint64_t profile) {
  DtbServiceState& state = DtbState();
  // Clears what an earlier stop left behind, since the state outlives a stop.
  state.stopRequested = 0;
  state.activeRequests = 0;
  return PrvInitDatabase(instance, profile);
}

uint32_t PrvDtbStop(_tagSYSINS*) {
  DtbServiceState& state = DtbState();
  // Nothing raises the count of active requests, so the poll ends at once.
  PrvLockCatalog();
  state.stopRequested = 1;
  PrvUnlockCatalog();
  // Meant for a start that returned 0: every step is taken as completed and undone.
  bool all[kSteps + 1];
  for (bool& step : all) step = true;
  return PrvDeinitDatabase(all);
}
