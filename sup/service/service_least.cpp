/*
 * Starts and creates Windows services directly through the operating-system layer. Starting leaves
 * a running service alone, while creating first deletes one of the same name.
 */
#include "sup/service/service_least.h"

#include "sup/osd/osd_service.h"

uint32_t SvcIsServiceRunning(const char* machine, const char* service) {
  // Stays 0, meaning not running, when the query writes nothing.
  uint32_t state = 0;
  OsdGetServiceStatus(machine, service, &state);
  return state == OSD_SERVICE_RUNNING ? 1 : 0;
}

uint32_t SvcStartService(const char* machine, const char* service) {
  if (SvcIsServiceRunning(machine, service)) return 0;
  return OsdStartService(machine, service);
}

uint32_t SvcCreateService(const char* machine, const char* service, const char* displayName,
                          const char* description, const char* programPath) {
  if (OsdIsServiceInstalled(machine, service)) {
    uint32_t status = OsdDeleteService(machine, service);
    if (status != 0) return status;
  }
  return OsdCreateService(machine, service, displayName, description, programPath);
}
