/*
 * Stops, starts, queries and configures services, reports the state of the service that hosts this
 * code, and looks up processes and their user SIDs. Stopping and starting share PollService, which
 * sends one request and then watches the state; the variants with dependants call the
 * single-service functions through EachService. The stop with dependants writes the names it found
 * into the caller's array, and the matching start reads them back from there. Host errors mostly
 * go through SvcExtMapOsError with a default status, while handles and buffers are released before
 * each function returns.
 */
#include "sup/winext/win_ext_service.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host_error.h"
#include "platform/local_memory.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/service_table.h"
#include "platform/token.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/thread/thread.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_table.h"

namespace {

enum : uint32_t {
  OS_TYPE_9X = 5,
  SVC_NO_SERVICE = 59,
  SVC_STOP_FAILED = 109,
  SVC_START_FAILED = 112,
  kStopPolls = 300,
  kStartPolls = 600,
  kPollMs = 100,
  kNameBytes = 512,
};

// Windows' ENUM_SERVICE_STATUSW (64-bit layout); its strings follow the
// records in the caller's array.
struct ENUM_SERVICE_STATUSW {
  char16_t* lpServiceName;
  char16_t* lpDisplayName;
  platform::SERVICE_STATUS ServiceStatus;
};
// Two 8-byte pointers and seven 4-byte fields make 44 bytes, which 8-byte alignment pads to 48.
static_assert(sizeof(ENUM_SERVICE_STATUSW) == 48, "Windows record size");

bool OutsideNt() { return SvcGetGlobalDataEx()->osType == OS_TYPE_9X; }

std::string Text(const char* text) { return text ? text : ""; }

// A manager and a service handle, closed together.
struct OpenedService {
  HANDLE manager = nullptr;
  HANDLE service = nullptr;
  uint32_t error = 0;

  // The service is opened only if the manager was. error keeps the first failure, and the
  // destructor closes whatever was opened, the service before its manager, so callers can return
  // as soon as they have looked at error.
  OpenedService(const std::string& machine, const std::string& name) {
    error = platform::OpenServiceManager(machine, &manager);
    if (error == 0) error = platform::OpenService(manager, name, &service);
  }
  ~OpenedService() {
    if (service) platform::CloseServiceHandle(service);
    if (manager) platform::CloseServiceHandle(manager);
  }
  // A copy would close the same two handles a second time.
  OpenedService(const OpenedService&) = delete;
  OpenedService& operator=(const OpenedService&) = delete;
};

// The poll of a stop or a start: until the service reaches the target state
// or the query fails, sending the request once. polls: the limit;
// expired: the result when it is reached.
template <typename Request>
uint32_t PollService(HANDLE service, uint32_t target, uint32_t polls, uint32_t expired,
                     uint32_t requestDefault, uint32_t* sent, Request request) {
  for (uint32_t poll = 1;; ++poll) {
    uint32_t state = 0;
    // The state is read before anything is sent, so a service already in the target state returns
    // here with *sent still 0.
    if (platform::QueryServiceState(service, &state) != 0 || state == target) return SVC_OK;
    // The last poll only looks and does not wait afterwards: 300 polls make 299 delays of 100 ms,
    // about 29.9 seconds plus the time of the calls.
    if (poll >= polls) return expired;
    // Later polls skip this block. A refused request ends the wait at once and leaves *sent at 0.
    if (!*sent) {
      uint32_t error = request();
      if (error != 0) return SvcExtMapOsError(error, requestDefault);
      *sent = 1;
    }
    SvcDelay(kPollMs);
  }
}

std::string NameAt(const ENUM_SERVICE_STATUSW& record) {
  if (!record.lpServiceName) return std::string();
  char name[kNameBytes];
  if (!Utf16ToUtf8(name, record.lpServiceName, sizeof name)) return std::string();
  return name;
}

// Fills the caller's array: the records first, their strings after them.
void FillDependants(void* array, const std::vector<std::string>& names) {
  // The strings begin right behind the last record, at byte 144 for three names. Nothing is
  // measured here: the fit rests on the byte limit that was given to EnumDependentServices.
  auto* records = static_cast<ENUM_SERVICE_STATUSW*>(array);
  char16_t* strings = reinterpret_cast<char16_t*>(records + names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::memset(&records[i], 0, sizeof records[i]);
    // Type and state are fixed values, not queried ones; the start with dependants reads only the
    // name.
    records[i].ServiceStatus.dwServiceType = platform::SERVICE_WIN32_OWN_PROCESS;
    records[i].ServiceStatus.dwCurrentState = platform::SERVICE_RUNNING;
    records[i].lpServiceName = strings;
    records[i].lpDisplayName = strings;  // only the name is read back
    // The UTF-8 length plus one is enough room, because UTF-16 never needs more units than UTF-8
    // needs bytes. The pointer then moves by the units really written: "Spooler" takes 8 with its
    // NUL, or 16 bytes.
    Utf8ToUtf16(strings, names[i].c_str(), uint32_t(names[i].size() + 1));
    strings += std::char_traits<char16_t>::length(strings) + 1;
  }
}

// Calls a stop or a start for each service in order; their results are not
// examined. 1 when any of them sent its request.
uint32_t EachService(const char* machine, const std::vector<std::string>& names,
                     uint32_t (*call)(const char*, const char*, uint32_t*)) {
  uint32_t any = 0;
  for (const std::string& name : names) {
    uint32_t sent = 0;
    call(machine, name.c_str(), &sent);
    any |= sent;
  }
  return any;
}

}  // namespace

uint32_t SvcExtStopWindowsService(const char* machine, const char* service, uint32_t* stopSent) {
  if (OutsideNt()) return SVC_NOT_INITIALISED;
  uint32_t sent = 0;
  // Cleared before the service is opened, so that a failed opening also reports that nothing was
  // sent. The count is kept in a local because the caller may pass null.
  if (stopSent) *stopSent = 0;
  OpenedService opened(Text(machine), Text(service));
  if (opened.error != 0) return SVC_NO_SERVICE;
  // A service still not stopped after the last poll is reported, not taken
  // for stopped.
  uint32_t result = PollService(opened.service, platform::SERVICE_STOPPED, kStopPolls,
                                SVC_STOP_FAILED, SVC_STOP_FAILED, &sent, [&] {
                                  uint32_t state = 0;
                                  return platform::ControlServiceStop(opened.service, &state);
                                });
  if (stopSent) *stopSent = sent;
  return result;
}

uint32_t SvcExtStartWindowsService(const char* machine, const char* service, uint32_t* startSent) {
  if (OutsideNt()) return SVC_NOT_INITIALISED;
  uint32_t sent = 0;
  if (startSent) *startSent = 0;
  OpenedService opened(Text(machine), Text(service));
  if (opened.error != 0) return SVC_NO_SERVICE;
  uint32_t result =
      PollService(opened.service, platform::SERVICE_RUNNING, kStartPolls, SVC_START_FAILED,
                  SVC_START_FAILED, &sent, [&] { return platform::StartService(opened.service); });
  if (startSent) *startSent = sent;
  return result;
}

uint32_t SvcExtStopWindowsServiceAndDep(const char* machine, const char* service, uint32_t* count,
                                        void* dependants, uint32_t* stopSent) {
  if (OutsideNt()) return SVC_NOT_INITIALISED;
  if (count) *count = 0;
  if (stopSent) *stopSent = 0;
  if (!count || !dependants) return SVC_BAD_ARGUMENT;
  std::vector<std::string> names;
  uint32_t error = 0;
  {
    // This block closes the handles used for the listing before the stops below open their own.
    OpenedService opened(Text(machine), Text(service));
    if (opened.error != 0) return SVC_NO_SERVICE;
    error = platform::EnumDependentServices(opened.service, SVC_DEPENDANTS_ARRAY_BYTES, &names);
  }
  // An unlisted dependant would be left running against a stopped service.
  if (error != 0) return SvcExtMapOsError(error, SVC_STOP_FAILED);
  FillDependants(dependants, names);
  *count = uint32_t(names.size());
  // The service goes last because Windows refuses to stop one whose dependants still run. It is
  // added after *count was taken, so two dependants give a count of 2 but three stop calls.
  names.push_back(Text(service));
  const uint32_t any = EachService(machine, names, &SvcExtStopWindowsService);
  if (stopSent) *stopSent = any;
  return SVC_OK;
}

uint32_t SvcExtStartWindowsServiceAndDep(const char* machine, const char* service, uint32_t count,
                                         const void* dependants, uint32_t* startSent) {
  if (OutsideNt()) return SVC_NOT_INITIALISED;
  if (startSent) *startSent = 0;
  std::vector<std::string> names;
  const auto* records = static_cast<const ENUM_SERVICE_STATUSW*>(dependants);
  // The records point at strings inside the array the stop filled, so that array must still be in
  // place and unchanged; a byte copy of it would still point into the first one. With a null array
  // only the service itself is started.
  for (uint32_t i = 0; records && i < count; ++i) names.push_back(NameAt(records[i]));
  // The service can come last because Windows starts what a dependant needs along with it. The
  // final call then usually finds it running and sends nothing.
  names.push_back(Text(service));
  const uint32_t any = EachService(machine, names, &SvcExtStartWindowsService);
  if (startSent) *startSent = any;
  return SVC_OK;
}

uint32_t SvcExtIsServiceRunning(uint32_t test, const char* service) {
  OpenedService opened(std::string(), Text(service));
  if (opened.error != 0) return 0;
  if (test == 0) return 1;
  uint32_t state = 0;
  return platform::QueryServiceState(opened.service, &state) == 0 &&
                 state == platform::SERVICE_RUNNING
             ? 1
             : 0;
}

uint32_t SvcExtGetServiceStartType(const char* service, uint32_t* startType) {
  OpenedService opened(std::string(), Text(service));
  if (opened.error != 0) return SvcExtMapOsError(opened.error, SVC_OS_FAILURE);
  platform::ServiceConfig config;
  uint32_t needed = 0;
  // A size of 0 is meant to fail: ERROR_INSUFFICIENT_BUFFER is the expected answer and brings the
  // required size in needed.
  uint32_t error = platform::QueryServiceConfigSized(opened.service, 0, &config, &needed);
  if (error != ERROR_INSUFFICIENT_BUFFER) return SvcExtMapOsError(error, SVC_OS_FAILURE);
  void* block = nullptr;
  uint32_t status = SvcAllocateMemory(needed + 256, 0, "Sup: Service config", &block);
  if (status != SVC_OK) return status;
  // The extra 256 bytes allow for a configuration that grew between the two queries: a need of 300
  // is asked for again with 556.
  error = platform::QueryServiceConfigSized(opened.service, needed + 256, &config, &needed);
  SvcReleaseMemory(block);
  if (error != 0) return SvcExtMapOsError(error, SVC_OS_FAILURE);
  if (startType) *startType = config.startType;
  return SVC_OK;
}

uint32_t SvcExtSetServiceStartType(const char* service, uint32_t startType) {
  uint32_t current = 0;
  uint32_t status = SvcExtGetServiceStartType(service, &current);
  if (status != SVC_OK) return status;
  if (current == startType) return SVC_OK;
  HANDLE manager = nullptr;
  uint32_t error = platform::OpenServiceManager(std::string(), &manager);
  if (error != 0) return SvcExtMapOsError(error, SVC_OS_FAILURE);
  HANDLE lock = nullptr;
  // The steps nest so that each is undone only if it succeeded, in reverse order: service, lock,
  // manager. error carries the first failure past the cleanup to the return.
  error = platform::LockServiceDatabase(manager, &lock);
  if (error == 0) {
    HANDLE handle = nullptr;
    error = platform::OpenService(manager, Text(service), &handle);
    if (error == 0) {
      error = platform::ChangeServiceStartType(handle, startType);
      platform::CloseServiceHandle(handle);
    }
    platform::UnlockServiceDatabase(lock);
  }
  platform::CloseServiceHandle(manager);
  return error == 0 ? SVC_OK : SvcExtMapOsError(error, SVC_OS_FAILURE);
}

uint32_t SvcExtReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHintMs) {
  _tagSYSGLB* global = SvcGetGlobalDataEx();
  if (!global->serviceStatusHandle) return SVC_OK;
  // This is the shared global record, so fields not set below, such as the service type, keep the
  // values they already had.
  platform::SERVICE_STATUS& status = global->serviceStatus;
  // No stop or shutdown is accepted while the service is still starting.
  status.dwControlsAccepted =
      state == platform::SERVICE_START_PENDING
          ? 0
          : platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHintMs;
  if (state == platform::SERVICE_RUNNING || state == platform::SERVICE_STOPPED) {
    status.dwCheckPoint = 0;
  } else {
    // The counter is not reset between operations. Counting from zero, two start-pending reports,
    // a running one and a stop-pending one send 1, 2, 0 and 3, so the value still rises within
    // each pending phase, as Windows expects.
    status.dwCheckPoint = ++global->serviceCheckPointsUsed;  // the first is 1
  }
  platform::SetServiceStatus(global->serviceStatusHandle, status);
  return SVC_OK;
}

uint32_t SvcExtIsDomainController() { return SvcGetGlobalDataEx()->domainController == 1 ? 1 : 0; }

uint32_t SvcExtFindProcessByName(const char* imageName, uint32_t sessionId, uint32_t* processId) {
  // Answered before the search, which leaves *processId untouched.
  if (!imageName || !*imageName) return 0;
  try {
    return platform::FindProcessByName(imageName, sessionId, processId) ? 1 : 0;
  } catch (...) {
    return 0;  // a failed search finds nothing
  }
}

uint32_t SvcExtSetServiceRecoveryRestartAttempts(HANDLE service, uint32_t minutes) {
  platform::ChangeServiceRestartDelay(service, minutes);
  return 0;
}

uint32_t SvcExtGetProcessUserSID(HANDLE process, uint32_t size, char* out) {
  if (!out || size == 0) return SVC_BAD_ARGUMENT;
  HANDLE token = nullptr;
  uint32_t error = platform::OpenProcessToken(process, platform::TOKEN_QUERY, &token);
  if (error != 0) return SvcExtMapOsError(error, SVC_OS_FAILURE);
  uint32_t needed = 0;
  // Without a buffer this call can only deliver the size. Its error is expected and matters only
  // if needed stays 0.
  error = platform::GetTokenUser(token, nullptr, 0, &needed);
  uint32_t status = SVC_OK;
  void* block = nullptr;
  if (needed == 0) {
    status = SvcExtMapOsError(error, SVC_OS_FAILURE);
  } else if ((status = SvcAllocateMemory(needed, 0, "Sup: Security token buffer", &block)) ==
             SVC_OK) {
    error = platform::GetTokenUser(token, block, needed, &needed);
    if (error != 0) {
      status = SvcExtMapOsError(error, SVC_OS_FAILURE);
    } else if (!g_pfnConvertSidToStringSidW) {
      status = SVC_NOT_SUPPORTED;
    } else {
      char16_t* text = nullptr;
      // The record starts with a pointer to the SID, whose bytes lie in the same block, so the
      // block must stay allocated until the text has been made.
      void* sid = *static_cast<void**>(block);  // TOKEN_USER.User.Sid
      if (!g_pfnConvertSidToStringSidW(sid, &text)) {
        status = SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
      } else {
        if (!Utf16ToUtf8(out, text, size)) status = SVC_OS_FAILURE;
        // The converter allocates the text, so it is freed here even when it did not fit into out.
        platform::LocalMemoryFree(text);
      }
    }
    SvcReleaseMemory(block);
  }
  // Once the token is open there is no early return; failures are kept in status so that control
  // reaches this close.
  platform::CloseToken(token);
  return status;
}

uint32_t SvcExtGetCurrentProcessUserSID(uint32_t size, char* out) {
  HANDLE process = platform::OpenProcess(uint32_t(getpid()));
  if (!process) return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
  // The callee does not close the process handle, so it is closed here whatever the result.
  uint32_t status = SvcExtGetProcessUserSID(process, size, out);
  platform::CloseProcess(process);
  return status;
}
