// The function layer's Windows service control: thin compositions of the
// operating-system layer's service operations (sup/osd/osd_service.h),
// whose statuses they return unchanged (106 manager not reachable, 107 or
// 219 create failed, 108 not found, 109 stop wait exceeded, 110 delete
// failed, 112 start failed). "machine" is a computer name, null for this
// computer; "service" is the service name.
#pragma once

#include "sup/core/sup_types.h"

// 1 when the service exists, else 0.
SVCAPI uint32_t SvcIsServiceInstalled(const char* machine, const char* service);
// The service state 2-7, else 1 (4 when the agent's service program runs).
SVCAPI uint32_t SvcGetServiceStatus(const char* machine, const char* service, uint32_t* status);
// 1 when the state is running (4), else 0.
SVCAPI uint32_t SvcIsServiceRunning(const char* machine, const char* service);
// 0 when it runs already; else the platform start.
SVCAPI uint32_t SvcStartService(const char* machine, const char* service);
// 0 when not installed; else the platform stop, waiting at most waitMs
// while it is stop-pending (109 then).
SVCAPI uint32_t SvcStopServiceEx(const char* machine, const char* service, uint32_t waitMs);
// SvcStopServiceEx with 60000 ms.
SVCAPI uint32_t SvcStopService(const char* machine, const char* service);
// 0 when not installed; else stops and deletes it.
SVCAPI uint32_t SvcDeleteService(const char* machine, const char* service);
// SvcDeleteService first (its failure returned), then installs the
// service: automatic start, own process, the quoted program path.
SVCAPI uint32_t SvcCreateService(const char* machine, const char* service, const char* displayName,
                                 const char* description, const char* programPath);
SVCAPI uint32_t SvcGetServiceStartType(const char* machine, const char* service, uint32_t* type);
SVCAPI uint32_t SvcSetServiceStartType(const char* machine, const char* service, uint32_t type);
// Ends the agent's service program (process name: message 0x280054): 0
// when none runs or after ending it; the mapped error (default 122) when
// it cannot be opened.
SVCAPI uint32_t SvcTerminateService();
