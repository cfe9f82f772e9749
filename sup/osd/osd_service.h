// Operating-system layer of the Windows service control manager: install,
// start, stop, delete and query services on the local machine (machine
// null) or a named one. Names are UTF-8. Every handle taken from the
// service manager is closed before a function returns. Waits poll the
// service every 250 ms on the service clock (platform/service_table.h).
#pragma once

#include "sup/core/sup_types.h"

// Service start types of the library.
enum : uint32_t {
  OSD_SERVICE_START_UNKNOWN = 0,
  OSD_SERVICE_START_AUTO = 1,
  OSD_SERVICE_START_DEMAND = 2,
  OSD_SERVICE_START_DISABLED = 3,
};

// Service states of the library: the Windows states 2-7, 1 stopped (or
// anything else).
enum : uint32_t {
  OSD_SERVICE_STOPPED = 1,
  OSD_SERVICE_START_PENDING = 2,
  OSD_SERVICE_STOP_PENDING = 3,
  OSD_SERVICE_RUNNING = 4,
  OSD_SERVICE_CONTINUE_PENDING = 5,
  OSD_SERVICE_PAUSE_PENDING = 6,
  OSD_SERVICE_PAUSED = 7,
};

// Status codes of this layer.
enum : uint32_t {
  OSD_SERVICE_MANAGER_NOT_OPEN = 106,
  OSD_SERVICE_NOT_CREATED = 107,
  OSD_SERVICE_NOT_OPEN = 108,
  OSD_SERVICE_NOT_STOPPED = 109,
  OSD_SERVICE_NOT_DELETED = 110,
  OSD_SERVICE_NOT_STARTED = 112,
  OSD_SERVICE_CONFIG_FAILED = 113,
  OSD_SERVICE_STILL_MARKED = 219,
};

// 1 when the service can be opened for status queries, else 0.
SVCAPI uint32_t OsdIsServiceInstalled(const char* machine, const char* service);
// Installs an own-process service that starts automatically, runs the
// program path in double quotes as LocalSystem and depends on the
// running version's dependency list; then sets its description and one
// restart action. Starts the Virtual Disk Service "vds" first when it is
// not running (and waits 1000 ms). While an old service of that name is
// marked for deletion, retries every 1000 ms, 120 times at most. 0, or 106
// manager not open, 107 creation failed, 219 still marked for deletion,
// 96 when the quoted path exceeds 4095 bytes.
SVCAPI uint32_t OsdCreateService(const char* machine, const char* service, const char* displayName,
                                 const char* description, const char* programPath);
// Sets the description of an open service. 0.
SVCAPI uint32_t OsdSetServiceDescription(const char* description, HANDLE service);
// The dependency list of the running version (major << 8 | minor of the
// global record) as a multi-string ("a\0b\0\0"): 0x500 "wmi", "winmgmt";
// 0x501, 0x502, 0x600 "winmgmt"; other versions null.
SVCAPI const char* OsdGetServiceDependencies();
// Stops the service (waiting while it is stop-pending) and deletes it.
// 106, 108 service not open, 110 deletion failed.
SVCAPI uint32_t OsdDeleteService(const char* machine, const char* service);
// Starts the service and waits while it is start-pending. 0 when it runs
// then; 112 otherwise (also when the start request fails); 106, 108.
SVCAPI uint32_t OsdStartService(const char* machine, const char* service);
// Sends the stop control; when accepted, waits while the service is
// stop-pending, at most timeoutMs (0: no limit): 109 after that. 0
// otherwise (also when the control is refused or the service is stopped);
// 106, 108.
SVCAPI uint32_t OsdStopServiceEx(const char* machine, const char* service, uint32_t timeoutMs);
// The service's state (OSD_SERVICE_*). Stopped, unknown or not queryable
// gives 1, or 4 when the service manager program runs as a process. 0.
SVCAPI uint32_t OsdGetServiceStatus(const char* machine, const char* service, uint32_t* state);
// The start type (OSD_SERVICE_START_*). 113 when the configuration cannot
// be read; 0 with type 0 when the manager or the service cannot be opened.
SVCAPI uint32_t OsdGetServiceStartType(const char* machine, const char* service, uint32_t* type);
// Sets start type 1, 2 or 3; any other type and a failed change give 113;
// 0 when the manager or the service cannot be opened.
SVCAPI uint32_t OsdSetServiceStartType(const char* machine, const char* service, uint32_t type);
