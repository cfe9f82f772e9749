// The Windows services of the emulated machine: a service control manager
// over a table kept in the file "services" of the machine root, so that a
// restart of the process sees the services as it left them.
//
// The stand-in runs no service program: a service's state moves by the
// requests and by time. A start leaves it start-pending for its start delay,
// then running (or stopped again when its start fails); an accepted stop
// leaves it stop-pending for its stop delay, then stopped. A deleted service
// is marked for deletion and goes once it is stopped and no handle of this
// process is open on it. Time comes from the service clock, which a test
// replaces so that waits of seconds take none.
//
// Results are Win32 error codes (ERROR_SUCCESS = 0). Service names compare
// without regard to case. Safe from any thread and from several processes
// on one machine root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Windows service states.
enum : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTINUE_PENDING = 5,
  SERVICE_PAUSE_PENDING = 6,
  SERVICE_PAUSED = 7,
};

// Win32 errors of the service manager beyond platform/types.h's.
enum : uint32_t {
  ERROR_SERVICE_DATABASE_LOCKED = 1055,
  ERROR_SERVICE_DEPENDENCY_FAIL = 1068,
};

// Windows start types.
enum : uint32_t {
  SERVICE_AUTO_START = 2,
  SERVICE_DEMAND_START = 3,
  SERVICE_DISABLED = 4,
};

// Windows' SERVICE_STATUS record.
struct SERVICE_STATUS {
  uint32_t dwServiceType;
  uint32_t dwCurrentState;
  uint32_t dwControlsAccepted;
  uint32_t dwWin32ExitCode;
  uint32_t dwServiceSpecificExitCode;
  uint32_t dwCheckPoint;
  uint32_t dwWaitHint;
};

enum : uint32_t {
  SERVICE_WIN32_OWN_PROCESS = 0x10,
  SERVICE_ACCEPT_STOP = 0x1,
  SERVICE_ACCEPT_SHUTDOWN = 0x4,
};

// A service status handle of the stand-in: the reports made through it, in
// order. The hosting program (or a test) owns it.
struct ServiceStatusLog {
  std::vector<SERVICE_STATUS> reports;
};
// SetServiceStatus: appends the report to the log behind the handle; false
// for a null handle.
bool SetServiceStatus(HANDLE statusHandle, const SERVICE_STATUS& status);

struct ServiceConfig {
  std::string displayName;
  std::string description;
  std::string binaryPath;
  std::string account;
  uint32_t startType = SERVICE_DEMAND_START;
  std::vector<std::string> dependencies;
  uint32_t restartDelayMinutes = 0;  // the one restart action; 0: none
};

// What the service program would do; set by tests and by whoever builds a
// machine.
struct ServiceBehaviour {
  uint32_t startDelayMs = 0;
  uint32_t stopDelayMs = 0;
  bool startFails = false;  // stopped again once the start delay is over
  bool acceptsStop = true;
  uint32_t startError = 0;  // a start refused with this error (0: accepted)
  bool startHangs = false;  // start-pending for ever
  bool stopHangs = false;   // stop-pending for ever
};

// The service clock: milliseconds of wall time and a sleep.
class ServiceClock {
 public:
  virtual ~ServiceClock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};
// Installs clock (null: the host's) and returns the one it replaced.
ServiceClock* SetServiceClock(ServiceClock* clock);
uint64_t ServiceNowMs();
void ServiceSleep(uint32_t ms);

// The manager of a machine: empty, ".", "localhost" or the machine's own
// name (with or without "\\"); any other name RPC_S_SERVER_UNAVAILABLE.
uint32_t OpenServiceManager(const std::string& machine, HANDLE* manager);
// ERROR_SERVICE_DOES_NOT_EXIST when the table has no such service.
uint32_t OpenService(HANDLE manager, const std::string& name, HANDLE* service);
// A new service, stopped: ERROR_SERVICE_EXISTS, or
// ERROR_SERVICE_MARKED_FOR_DELETE while an old one of that name is going.
uint32_t CreateService(HANDLE manager, const std::string& name, const ServiceConfig& config,
                       HANDLE* service);
uint32_t CloseServiceHandle(HANDLE handle);

// ERROR_SERVICE_ALREADY_RUNNING unless stopped; ERROR_SERVICE_DISABLED;
// ERROR_SERVICE_MARKED_FOR_DELETE; the behaviour's start error. Stopped
// dependencies are started first, as Windows does
// (ERROR_SERVICE_DEPENDENCY_FAIL when one is missing or refuses).
uint32_t StartService(HANDLE service);
// The stop control: ERROR_SERVICE_NOT_ACTIVE when stopped,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL when the service refuses or is pending.
// *state is the state afterwards (also on refusal).
uint32_t ControlServiceStop(HANDLE service, uint32_t* state);
uint32_t QueryServiceState(HANDLE service, uint32_t* state);
uint32_t QueryServiceConfig(HANDLE service, ServiceConfig* config);
// QueryServiceConfigW's size rule: *needed is the size of the Windows record
// with its strings; ERROR_INSUFFICIENT_BUFFER when bufferBytes is smaller
// (config is then left alone).
uint32_t QueryServiceConfigSized(HANDLE service, uint32_t bufferBytes, ServiceConfig* config,
                                 uint32_t* needed);
// Windows' ENUM_SERVICE_STATUSW record (64-bit layout) and its strings.
uint32_t EnumServiceStatusSize(const std::string& name, const std::string& displayName);

// The running (not stopped) services that depend on the service, directly or
// through others, in the reverse of their start order. ERROR_MORE_DATA when
// their Windows records do not fit bufferBytes (names then left empty).
uint32_t EnumDependentServices(HANDLE service, uint32_t bufferBytes,
                               std::vector<std::string>* names);

// The database lock of a manager handle: ERROR_SERVICE_DATABASE_LOCKED while
// another lock of this process is held.
uint32_t LockServiceDatabase(HANDLE manager, HANDLE* lock);
uint32_t UnlockServiceDatabase(HANDLE lock);
// ERROR_INVALID_PARAMETER for a start type other than 2, 3 or 4.
uint32_t ChangeServiceStartType(HANDLE service, uint32_t startType);
uint32_t ChangeServiceDescription(HANDLE service, const std::string& description);
// One restart action, minutes after a failure.
uint32_t ChangeServiceRestartDelay(HANDLE service, uint32_t minutes);
// Marks the service for deletion; ERROR_SERVICE_MARKED_FOR_DELETE when it
// already is.
uint32_t DeleteService(HANDLE service);

// The behaviour of an existing service.
uint32_t SetServiceBehaviour(const std::string& name, const ServiceBehaviour& behaviour);
// Sets an existing service's current state (SERVICE_STOPPED to
// SERVICE_PAUSED) as its program would report it, for tests and machine
// scripts; a start or stop pending state set so does not end by time.
// ERROR_INVALID_PARAMETER for another value.
uint32_t SetServiceState(const std::string& name, uint32_t state);

// The requests of this process in order, for tests: "start <name>" for
// each start request (dependencies started on the way included), "stop
// <name>" for each stop control, "config <name>" for each configuration
// change. Cleared by ClearServiceRequests. Each is also appended as a line
// to "services.calls" of the machine root, for checks from outside.
std::vector<std::string> ServiceRequests();
void ClearServiceRequests();

}  // namespace platform
