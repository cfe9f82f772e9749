/*
 * Opens one Windows service for the length of a single call, reads or changes its state and closes
 * the handles again. Each operation builds its own Opened on the stack, so no handle or state is
 * shared between calls. Start and stop read the state first and send a control only when the
 * service is neither in the wanted state nor on its way there; WaitWhile then polls until the
 * pending state is left.
 */
#include "ods/dd/exc/services.h"

#include <string>

#include "ods/dd/exc/result_mapping.h"
#include "platform/service_table.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

std::string ServiceName(uint32_t serviceId) { return SvcGetMessagePtr(serviceId); }

// Manager and service of one operation, closed when done.
struct Opened {
  HANDLE manager = nullptr;
  HANDLE service = nullptr;
  // The service is closed before the manager it was opened through. The type owns both handles, so
  // pass it by reference as WaitWhile does: a copy would close them twice.
  ~Opened() {
    if (service) platform::CloseServiceHandle(service);
    if (manager) platform::CloseServiceHandle(manager);
  }
  uint32_t Open(const char* machine, uint32_t serviceId) {
    // When the service cannot be opened the manager handle is already set, and the destructor
    // releases it.
    if (platform::OpenServiceManager(machine ? machine : "", &manager) != 0) return 3211;
    if (platform::OpenService(manager, ServiceName(serviceId), &service) != 0) return 3210;
    return 0;
  }
  uint32_t State(uint32_t* state) {
    return platform::QueryServiceState(service, state) == 0 ? 0 : 3208;
  }
  // Open, then the current state.
  uint32_t OpenWithState(const char* machine, uint32_t serviceId, uint32_t* state) {
    if (uint32_t status = Open(machine, serviceId)) return status;
    return State(state);
  }
};

// Polls every 250 ms while the state is pending; the pending status after
// the wait.
uint32_t WaitWhile(Opened& opened, uint32_t pending, uint32_t waitMs, uint32_t timedOut) {
  const uint64_t until = platform::ServiceNowMs() + waitMs;
  for (;;) {
    uint32_t state = 0;
    if (uint32_t status = opened.State(&state)) return status;
    if (state != pending) return 0;
    // Tested after the query, so the state is read at least once and a change during the last
    // sleep still counts. A start wait of 60000 ms allows about 240 sleeps of 250 ms.
    if (platform::ServiceNowMs() >= until) return timedOut;
    platform::ServiceSleep(EX2_POLL_MS);
  }
}

}  // namespace

bool Ex2IsStoreRunning() {
  Opened opened;
  uint32_t state = 0;
  // The short-circuit keeps State from running on a service that was not opened.
  return opened.Open(nullptr, EX2_STORE_SERVICE) == 0 && opened.State(&state) == 0 &&
         state == platform::SERVICE_RUNNING;
}

uint32_t Ex2QueryService(const char* machine, uint32_t serviceId, uint32_t* state) {
  Opened opened;
  return opened.OpenWithState(machine, serviceId, state);
}

uint32_t Ex2StartService(const char* machine, uint32_t serviceId) {
  Opened opened;
  uint32_t state = 0;
  if (uint32_t status = opened.OpenWithState(machine, serviceId, &state)) return status;
  if (state == platform::SERVICE_RUNNING) return 0;
  // A start already under way is not requested again; control falls through to the same wait.
  if (state != platform::SERVICE_START_PENDING && platform::StartService(opened.service) != 0) {
    Msg(CRITICAL, "EX2: Unable to start service [%s]", ServiceName(serviceId).c_str());
    return 3212;
  }
  return WaitWhile(opened, platform::SERVICE_START_PENDING, EX2_START_WAIT_MS, 112);
}

uint32_t Ex2StopService(const char* machine, uint32_t serviceId) {
  Opened opened;
  uint32_t state = 0;
  if (uint32_t status = opened.OpenWithState(machine, serviceId, &state)) return status;
  if (state == platform::SERVICE_STOPPED) return 0;
  if (state != platform::SERVICE_STOP_PENDING) {
    const uint32_t error = platform::ControlServiceStop(opened.service, &state);
    if (error) return Ex2MapWin32Error(error, 0);
  }
  return WaitWhile(opened, platform::SERVICE_STOP_PENDING, EX2_STOP_WAIT_MS, 109);
}

const char* Ex2ServiceStateText(uint32_t state) {
  switch (state) {
    case 1:
      return "service is stopped";
    case 2:
      return "service is start pending";
    case 3:
      return "service is stop pending";
    case 4:
      return "service is running";
    case 5:
      return "service is continue pending";
    case 6:
      return "service is pause pending";
    case 7:
      return "service is paused";
    default:
      return "service state is unknown";
  }
}
