/*
 * Start brings the service up in steps and stop takes it down, both working on the one state
 * behind OdsState. A start that fails after the messages are loaded runs the whole stop, which
 * therefore has to cope with steps that were never reached. Support events use the same releases
 * for a shutdown or for a single lost connection.
 */
#include "ods/service/startup.h"

#include "ods/client/ods_commands.h"
#include "ods/service/class_driver.h"
#include "ods/service/scans.h"
#include "ods/service/service_state.h"
#include "ods/service/tasks.h"
#include "sup/core/variant_qword.h"
#include "sup/service/service_registry.h"
#include "sup/thread/events.h"
#include "sup/trace/message_catalogue.h"

namespace {

enum : uint32_t {
  kGroup = 31,
  kSystemShutdown = 0x10013,
  kDriverManagerShutdown = 0x10019,
  kConnectionGone = 0x3000F,
  kEventMask = 0x30000,
};

void DeregisterService() {
  OdsServiceState& state = OdsState();
  // The exchange lets one caller through, so a shutdown event followed by a stop deregisters once.
  if (state.serviceRegistered.exchange(false)) SvcDeregisterService(state.instance);
}

void ReleaseAll() {
  PrvReleaseAllScans(0);
  PrvReleaseAllTasks(0);
}

}  // namespace

OdsServiceState& OdsState() {
  static OdsServiceState state;
  return state;
}

uint32_t PrvOdsStart(_tagSYSINS* instance, uint64_t profile) {
  OdsServiceState& state = OdsState();
  state.instance = instance;
  if (uint32_t status = SvcLoadMessage(kGroup, "xxxods")) {
    // Nothing else has been made yet, so the full stop is not needed here.
    state.instance = nullptr;
    return status;
  }
  uint32_t status = SvcRegisterService(instance, instance->name, ODS_SERVICE_ID, 0);
  if (status == 0) {
    state.serviceRegistered = true;
    SvcUpdateLoadState(instance, SVC_LOAD_RUNNING);
    SvcLoadProfileInstances(instance->handle, profile, "ods");
    SvcAutodetectProfileInstances(instance->handle, profile, "ods");
    status = SvcAllocateEventHandler(PrvOdsTaskEventHandler, "Ods: Task event handler",
                                     instance->handle, nullptr, kEventMask, &state.eventHandler);
  }
  if (status != 0) PrvOdsStop(instance);
  return status;
}

uint32_t PrvOdsStop(_tagSYSINS* instance) {
  OdsServiceState& state = OdsState();
  DeregisterService();
  // Releasing a task can still call class drivers, so this goes before the volume agent instances
  // are stopped.
  ReleaseAll();
  PrvWaitForScanReleases();
  if (state.eventHandler) SvcReleaseEventHandler(state.eventHandler);
  state.eventHandler = 0;
  SvcStopAllInstancesOfType(ODS_VOLUME_AGENT_CLASS);
  SvcUnloadMessage(kGroup);
  SvcUpdateLoadState(instance, SVC_LOAD_STOPPED);
  state.instance = nullptr;
  return 0;
}

void PrvOdsTaskEventHandler(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  switch (eventId) {
    case kSystemShutdown:
    case kDriverManagerShutdown:
      DeregisterService();
      // Tasks are released one after another and each waits for its running phase; cancelling them
      // beforehand lets those phases end side by side.
      PrvCancelAllTasks();
      ReleaseAll();
      break;
    case kConnectionGone:
      if (!data) return;
      PrvReleaseAllScans(VariantQword(data[0]));
      PrvReleaseAllTasks(VariantQword(data[0]));
      break;
    default:
      break;
  }
}
