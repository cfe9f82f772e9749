// The Windows extensions of services and processes that the operating-
// system layer calls.
#pragma once

#include "sup/core/sup_types.h"

// Bytes of the dependants array of the stop and start with dependants.
enum : uint32_t { SVC_DEPENDANTS_ARRAY_BYTES = 4096 };

// Stops a service of the machine (null or "": local) and waits up to about
// 30 seconds for it to stop. *stopSent: whether a stop control was sent.
// 0 (also for a stopped service); 59 when the manager or the service cannot
// be opened; the mapped error (default 109) of a refused control; 109 when
// it has not stopped in time; 3 outside the NT family.
SVCAPI uint32_t SvcExtStopWindowsService(const char* machine, const char* service,
                                         uint32_t* stopSent);
// Starts a service and waits up to about 60 seconds for it to run. 0 (also
// for a running one, without a request); 59 as above; the mapped error
// (default 112) of a refused start; 112 when it does not run in time; 3
// outside the NT family.
SVCAPI uint32_t SvcExtStartWindowsService(const char* machine, const char* service,
                                          uint32_t* startSent);
// Stops the running dependants of a service (latest started first), then
// the service. The dependants go to the array as Windows
// ENUM_SERVICE_STATUSW records (SVC_DEPENDANTS_ARRAY_BYTES bytes) and their
// number to *count. A listing that fails gives its mapped error (123 when
// they do not fit; default 109) with *count 0 and nothing stopped. The
// stops' own results are not examined.
SVCAPI uint32_t SvcExtStopWindowsServiceAndDep(const char* machine, const char* service,
                                               uint32_t* count, void* dependants,
                                               uint32_t* stopSent);
// Starts count dependants of an array that the stop above filled, in array
// order, then the service; the results are not examined. 0, 3 outside the
// NT family.
SVCAPI uint32_t SvcExtStartWindowsServiceAndDep(const char* machine, const char* service,
                                                uint32_t count, const void* dependants,
                                                uint32_t* startSent);
// Not a status: test 0, 1 when the local service exists; otherwise 1 when
// it runs.
SVCAPI uint32_t SvcExtIsServiceRunning(uint32_t test, const char* service);
// The start type (SERVICE_*_START) of a local service into *startType (may
// be null). Failures give the mapped error, default 122.
SVCAPI uint32_t SvcExtGetServiceStartType(const char* service, uint32_t* startType);
// Changes the start type under the database lock; nothing is written when
// it already is that type. Failures give the mapped error, default 122.
SVCAPI uint32_t SvcExtSetServiceStartType(const char* service, uint32_t startType);
// Reports the hosting service's state through its status handle (nothing
// without one). 0 always.
SVCAPI uint32_t SvcExtReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHintMs);

// 1 when a process other than the caller runs the executable of that name
// (the whole file name without case, never a prefix; "name.exe" also
// names a host program "name"), else 0. Session 0: any session; otherwise
// only processes of that session (the host's sessions). *processId (when
// given) is the one found. A failed search finds nothing.
SVCAPI uint32_t SvcExtFindProcessByName(const char* imageName, uint32_t sessionId,
                                        uint32_t* processId);
// Gives the service exactly one failure action: a restart `minutes` after
// a failure. 0 always.
SVCAPI uint32_t SvcExtSetServiceRecoveryRestartAttempts(HANDLE service, uint32_t minutes);
// 1 when the machine is a domain controller (set at start-up), else 0.
SVCAPI uint32_t SvcExtIsDomainController();

// The text form ("S-1-...") of the user SID of a process's token into out
// (size bytes, UTF-8). Failures give the mapped error (default 122); 105
// without ConvertSidToStringSidW.
SVCAPI uint32_t SvcExtGetProcessUserSID(HANDLE process, uint32_t size, char* out);
// The same for the calling process.
SVCAPI uint32_t SvcExtGetCurrentProcessUserSID(uint32_t size, char* out);
