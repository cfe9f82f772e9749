// Windows service control of the function layer, with the installed
// service's bookkeeping in the system configuration profile.
#include "sup/service/service_functions.h"

#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_process.h"
#include "sup/osd/osd_service.h"
#include "sup/trace/trace.h"

namespace {

// One minute, the wait limit SvcStopService hands to SvcStopServiceEx.
const uint32_t kStopWaitMs = 60000;

// installControl.installedService follows a create or delete for a named
// machine; the installer keeps its own account.
void NoteInstalled(const char* machine, int32_t installed) {
  if (!machine || (SvcGetGlobalDataEx()->flags & SVC_INIT_INSTALLER)) return;
  uint64_t profile = 0;
  uint32_t status = SvcOpenSystemProfile(&profile);
  if (status == SVC_OK) {
    status = SvcPutProfileYesNo(profile, "installControl", "installedService", installed);
    // The profile is closed even when the write failed. The first failure is kept: the close's
    // status counts only after a write that returned 0.
    const uint32_t closed = SvcCloseSystemProfile(profile);
    if (status == SVC_OK) status = closed;
  }
  // The failure is only traced. The service has already been created or deleted by now, and the
  // caller returns that result unchanged.
  if (status != SVC_OK)
    Msg(CRITICAL, "Sup: The installed service could not be noted in the profile (%e)", status);
}

}  // namespace

uint32_t SvcIsServiceInstalled(const char* machine, const char* service) {
  return OsdIsServiceInstalled(machine, service) ? 1 : 0;
}

uint32_t SvcGetServiceStatus(const char* machine, const char* service, uint32_t* status) {
  if (!status) return SVC_BAD_ARGUMENT;
  return OsdGetServiceStatus(machine, service, status);
}

uint32_t SvcIsServiceRunning(const char* machine, const char* service) {
  uint32_t state = 0;
  // The query's status is dropped. State starts at 0, so a query that fails without writing it
  // gives the answer "not running".
  OsdGetServiceStatus(machine, service, &state);
  return state == OSD_SERVICE_RUNNING ? 1 : 0;
}

uint32_t SvcStartService(const char* machine, const char* service) {
  // Only state 4 skips the start; a service that is still start-pending goes on to the platform
  // call.
  if (SvcIsServiceRunning(machine, service)) return SVC_OK;
  return OsdStartService(machine, service);
}

uint32_t SvcStopServiceEx(const char* machine, const char* service, uint32_t waitMs) {
  // A missing service counts as stopped, so callers can stop without asking first whether it is
  // installed.
  if (!SvcIsServiceInstalled(machine, service)) return SVC_OK;
  return OsdStopServiceEx(machine, service, waitMs);
}

uint32_t SvcStopService(const char* machine, const char* service) {
  return SvcStopServiceEx(machine, service, kStopWaitMs);
}

uint32_t SvcDeleteService(const char* machine, const char* service) {
  if (!SvcIsServiceInstalled(machine, service)) return SVC_OK;
  const uint32_t status = OsdDeleteService(machine, service);
  // Reached only after a real deletion. When the service was absent the function has already
  // returned, and the profile entry keeps its value.
  if (status == SVC_OK) NoteInstalled(machine, 0);
  return status;
}

uint32_t SvcCreateService(const char* machine, const char* service, const char* displayName,
                          const char* description, const char* programPath) {
  // Any service of this name goes first, so the new one never inherits old settings. If the create
  // below then fails, the old service is not put back, and for a named machine the profile keeps
  // the 0 noted by the delete.
  uint32_t status = SvcDeleteService(machine, service);
  if (status != SVC_OK) return status;
  status = OsdCreateService(machine, service, displayName, description, programPath);
  if (status == SVC_OK) NoteInstalled(machine, 1);
  return status;
}

uint32_t SvcGetServiceStartType(const char* machine, const char* service, uint32_t* type) {
  // The null check belongs to this layer; a null type never reaches the platform call.
  if (!type) return SVC_BAD_ARGUMENT;
  return OsdGetServiceStartType(machine, service, type);
}

uint32_t SvcSetServiceStartType(const char* machine, const char* service, uint32_t type) {
  return OsdSetServiceStartType(machine, service, type);
}

uint32_t SvcTerminateService() { return OsdTerminateService(); }
