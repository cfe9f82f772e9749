/*
 * Wraps the Windows service control manager in functions that return library status codes. Those
 * that work on an existing service go through OpenBoth, which fills two ScmHandle objects owned by
 * the caller, so each return path closes both handles. Start, stop and delete send a request and
 * then poll with WaitWhile until the service leaves its pending state. Creation opens only the
 * manager, since there is no service to open yet, and takes its dependency list from the recorded
 * Windows version. No state is kept between calls.
 */
#include "sup/osd/osd_service.h"

#include <string>
#include <vector>

#include "platform/service_table.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/service/service_functions.h"
#include "sup/trace/message_text.h"
#include "sup/winext/win_ext_service.h"

namespace {

const uint32_t kPollMs = 250;
const uint32_t kRetryMs = 1000;
const uint32_t kMarkedRetries = 120;
const uint32_t kBinaryPathSize = 4096;
const uint32_t kServiceManagerImageMessage = 0x280054;

// Multi-strings of the dependency table.
const char kDependencies500[] = "wmi\0winmgmt\0";
// Serves 5.1, 5.2 and 6.0 alike, whatever the name suggests; see OsdGetServiceDependencies.
const char kDependenciesXp[] = "winmgmt\0";

// A handle of the service manager, closed when it goes out of scope.
class ScmHandle {
 public:
  ScmHandle() = default;
  ScmHandle(const ScmHandle&) = delete;
  ScmHandle& operator=(const ScmHandle&) = delete;
  ~ScmHandle() {
    if (handle_) platform::CloseServiceHandle(handle_);
  }
  // For an open or create call to fill. Use it on an empty object only: a handle already held
  // would be overwritten and never closed.
  HANDLE* out() { return &handle_; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Constructing a std::string from a null pointer is undefined, so null becomes an empty name here.
std::string Machine(const char* machine) { return machine ? machine : ""; }

// Opens the manager and the service: 0, 106 or 108.
uint32_t OpenBoth(const char* machine, const char* service, ScmHandle* manager, ScmHandle* handle) {
  if (platform::OpenServiceManager(Machine(machine), manager->out()) != ERROR_SUCCESS)
    return OSD_SERVICE_MANAGER_NOT_OPEN;
  // The null test comes first, so a missing name gives 108 without a call. The manager stays open
  // in the caller's object even then and is closed there.
  if (!service || platform::OpenService(manager->get(), service, handle->out()) != ERROR_SUCCESS)
    return OSD_SERVICE_NOT_OPEN;
  return SVC_OK;
}

// Polls every 250 ms while the service is in the pending state; stops early
// when timeoutMs (non-zero) has passed. The last state seen, or 0 when the
// query failed.
uint32_t WaitWhile(HANDLE service, uint32_t pending, uint32_t timeoutMs, bool* timedOut) {
  const uint64_t start = platform::ServiceNowMs();
  uint32_t state = 0;
  if (platform::QueryServiceState(service, &state) != ERROR_SUCCESS) return 0;
  while (state == pending) {
    // The limit is tested only between polls, so a wait can overrun it by about one interval: with
    // 600 ms the tests fall near 0, 250, 500 and 750, and the last one gives up.
    if (timeoutMs && platform::ServiceNowMs() - start >= timeoutMs) {
      if (timedOut) *timedOut = true;
      return state;
    }
    platform::ServiceSleep(kPollMs);
    if (platform::QueryServiceState(service, &state) != ERROR_SUCCESS) return 0;
  }
  return state;
}

std::vector<std::string> SplitMultiString(const char* list) {
  std::vector<std::string> out;
  // Each step skips one string and its terminator; an empty string ends the list. For
  // "wmi\0winmgmt\0" p moves from offset 0 to 4 to 12, where the literal's implicit terminator
  // stops it. A null list gives an empty vector.
  for (const char* p = list; p && *p; p += std::string(p).size() + 1) out.push_back(p);
  return out;
}

bool ServiceManagerProgramRuns() {
  // The program name comes from the message table; a missing or empty text counts as not running,
  // without a process search.
  const char* image = SvcGetMessagePtr(kServiceManagerImageMessage);
  return image && *image && SvcExtFindProcessByName(image, 0, nullptr) != 0;
}

}  // namespace

uint32_t OsdIsServiceInstalled(const char* machine, const char* service) {
  ScmHandle manager, handle;
  return OpenBoth(machine, service, &manager, &handle) == SVC_OK ? 1 : 0;
}

uint32_t OsdCreateService(const char* machine, const char* service, const char* displayName,
                          const char* description, const char* programPath) {
  // The quotes keep a path with spaces in one piece; Windows would otherwise try to split it at
  // the spaces. They count towards the size limit below.
  const std::string binary = std::string("\"") + (programPath ? programPath : "") + "\"";
  // A cut path would install another program.
  if (binary.size() >= kBinaryPathSize) return SVC_TEXT_TOO_LONG;

  if (!SvcIsServiceRunning(machine, "vds")) {
    SvcStartService(machine, "vds");
    platform::ServiceSleep(kRetryMs);
  }

  ScmHandle manager;
  if (platform::OpenServiceManager(Machine(machine), manager.out()) != ERROR_SUCCESS)
    return OSD_SERVICE_MANAGER_NOT_OPEN;

  platform::ServiceConfig config;
  config.displayName = displayName ? displayName : "";
  config.binaryPath = binary;
  config.account = "LocalSystem";
  config.startType = platform::SERVICE_AUTO_START;
  config.dependencies = SplitMultiString(OsdGetServiceDependencies());

  ScmHandle handle;
  // Windows keeps a deleted service until its last handle is closed, and the name cannot be reused
  // before that. Only this error is retried: retry runs from 0 to 120, so there are up to 121
  // attempts with 120 pauses between them.
  for (uint32_t retry = 0;; ++retry) {
    uint32_t error =
        platform::CreateService(manager.get(), service ? service : "", config, handle.out());
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_SERVICE_MARKED_FOR_DELETE) return OSD_SERVICE_NOT_CREATED;
    if (retry == kMarkedRetries) return OSD_SERVICE_STILL_MARKED;
    platform::ServiceSleep(kRetryMs);
  }
  // Both calls use the handle that creation returned, so the service need not be opened again.
  OsdSetServiceDescription(description, handle.get());
  SvcExtSetServiceRecoveryRestartAttempts(handle.get(), 1);
  return SVC_OK;
}

uint32_t OsdSetServiceDescription(const char* description, HANDLE service) {
  platform::ChangeServiceDescription(service, description ? description : "");
  return SVC_OK;
}

const char* OsdGetServiceDependencies() {
  const _tagSYSGLB* g = SvcGetGlobalDataEx();
  // The shift binds tighter than the OR: version 5.1 gives 5 << 8 | 1 = 0x501. The returned lists
  // are static, so the caller must not free them.
  switch (g->osMajor << 8 | g->osMinor) {
    case 0x500:
      return kDependencies500;
    case 0x501:
    case 0x502:
    case 0x600:
      return kDependenciesXp;
    default:
      return nullptr;
  }
}

uint32_t OsdDeleteService(const char* machine, const char* service) {
  ScmHandle manager, handle;
  uint32_t status = OpenBoth(machine, service, &manager, &handle);
  if (status != SVC_OK) return status;
  uint32_t state = 0;
  // A refused stop, for instance because the service is not running, does not prevent the
  // deletion. The wait has no time limit.
  if (platform::ControlServiceStop(handle.get(), &state) == ERROR_SUCCESS)
    WaitWhile(handle.get(), platform::SERVICE_STOP_PENDING, 0, nullptr);
  if (platform::DeleteService(handle.get()) != ERROR_SUCCESS) return OSD_SERVICE_NOT_DELETED;
  return SVC_OK;
}

uint32_t OsdStartService(const char* machine, const char* service) {
  ScmHandle manager, handle;
  uint32_t status = OpenBoth(machine, service, &manager, &handle);
  if (status != SVC_OK) return status;
  if (platform::StartService(handle.get()) != ERROR_SUCCESS) return OSD_SERVICE_NOT_STARTED;
  uint32_t state = WaitWhile(handle.get(), platform::SERVICE_START_PENDING, 0, nullptr);
  // A failed query makes WaitWhile return 0, which also ends up here as not started.
  if (state != platform::SERVICE_RUNNING) return OSD_SERVICE_NOT_STARTED;
  return SVC_OK;
}

uint32_t OsdStopServiceEx(const char* machine, const char* service, uint32_t timeoutMs) {
  ScmHandle manager, handle;
  uint32_t status = OpenBoth(machine, service, &manager, &handle);
  if (status != SVC_OK) return status;
  uint32_t state = 0;
  if (platform::ControlServiceStop(handle.get(), &state) != ERROR_SUCCESS) return SVC_OK;
  bool timedOut = false;
  // The timedOut flag, not the returned state, decides between 109 and 0.
  WaitWhile(handle.get(), platform::SERVICE_STOP_PENDING, timeoutMs, &timedOut);
  if (timedOut) return OSD_SERVICE_NOT_STOPPED;
  return SVC_OK;
}

uint32_t OsdGetServiceStatus(const char* machine, const char* service, uint32_t* state) {
  uint32_t current = 0;
  {
    // The inner block closes both handles before the process search below. current stays 0 when
    // opening fails, which lies outside the range 2 to 7 and so leads to that search.
    ScmHandle manager, handle;
    if (OpenBoth(machine, service, &manager, &handle) == SVC_OK)
      platform::QueryServiceState(handle.get(), &current);
  }
  if (current >= OSD_SERVICE_START_PENDING && current <= OSD_SERVICE_PAUSED) {
    *state = current;
  } else {
    *state = ServiceManagerProgramRuns() ? OSD_SERVICE_RUNNING : OSD_SERVICE_STOPPED;
  }
  return SVC_OK;
}

uint32_t OsdGetServiceStartType(const char* machine, const char* service, uint32_t* type) {
  *type = OSD_SERVICE_START_UNKNOWN;
  ScmHandle manager, handle;
  if (OpenBoth(machine, service, &manager, &handle) != SVC_OK) return SVC_OK;
  platform::ServiceConfig config;
  if (platform::QueryServiceConfig(handle.get(), &config) != ERROR_SUCCESS)
    return OSD_SERVICE_CONFIG_FAILED;
  switch (config.startType) {
    case platform::SERVICE_AUTO_START:
      *type = OSD_SERVICE_START_AUTO;
      break;
    case platform::SERVICE_DEMAND_START:
      *type = OSD_SERVICE_START_DEMAND;
      break;
    case platform::SERVICE_DISABLED:
      *type = OSD_SERVICE_START_DISABLED;
      break;
    // Other Windows start types, such as those of boot and system drivers, keep the unknown value
    // set at the top.
    default:
      break;
  }
  return SVC_OK;
}

uint32_t OsdSetServiceStartType(const char* machine, const char* service, uint32_t type) {
  uint32_t windowsType = 0;
  // The library's numbers differ from those of Windows, where automatic is 2, demand 3 and
  // disabled 4; passed on unchanged, a library 2 (demand) would mean automatic. Mapping before
  // opening also means that a bad type gives 113 even when the service does not exist.
  switch (type) {
    case OSD_SERVICE_START_AUTO:
      windowsType = platform::SERVICE_AUTO_START;
      break;
    case OSD_SERVICE_START_DEMAND:
      windowsType = platform::SERVICE_DEMAND_START;
      break;
    case OSD_SERVICE_START_DISABLED:
      windowsType = platform::SERVICE_DISABLED;
      break;
    default:
      return OSD_SERVICE_CONFIG_FAILED;
  }
  ScmHandle manager, handle;
  if (OpenBoth(machine, service, &manager, &handle) != SVC_OK) return SVC_OK;
  if (platform::ChangeServiceStartType(handle.get(), windowsType) != ERROR_SUCCESS)
    return OSD_SERVICE_CONFIG_FAILED;
  return SVC_OK;
}
