// The registration manager's start-up step, timer, service thread, tick
// and back-off.
#include "sup/service/registration_manager.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/net/session.h"
#include "sup/service/registration.h"
#include "sup/service/registration_process.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/thread/timer_service.h"
#include "sup/trace/trace.h"

namespace {

// A periodic timer signals a service thread, and each wake runs one tick, which does nothing until
// the delay since the last attempt has passed. The tick then runs the registration process for as
// long as the requested flag is found set, and sets the state and delay for the next attempt.
// Flag, delay, state and shutdown mark live in the global registration record, where other threads
// reach them too. In a process with session mode 1 the start, the tick and the stop all return at
// once.
const uint32_t kSessionSecondary = 1;
const uint32_t kTimerPeriodMs = 60000;
const uint32_t kMinBackOff = 2;
const uint32_t kDefaultReuseSeconds = 360;
const uint32_t kReuseMargin = 60;
const uint32_t kVariantStatus = 13;
const uint32_t kThreadStack = 0x20000;

_tagSYSREG& Registration() { return SvcGetGlobalDataEx()->registration; }

bool Secondary() { return SvcGetGlobalDataEx()->sessionMode == kSessionSecondary; }

void SetState(uint32_t state) { __atomic_store_n(&Registration().state, state, __ATOMIC_RELEASE); }

bool Requested() { return __atomic_load_n(&Registration().requested, __ATOMIC_ACQUIRE) != 0; }

void ScheduleNext() {
  Msg(REGISTRAR, "Reg: Restart registration process, change to not registered state");
  // Sets the requested flag again, which keeps registration periodic without an outside request.
  PrvRequestRegistration(SVC_REGISTRATION_PERIOD);
  SetState(SVC_REGISTRATION_DONE);
}

void RaiseRunFinished(uint32_t status) {
  _tagVariant data;
  memset(&data, 0, sizeof(data));
  data.type = kVariantStatus;
  data.value.u32 = status;
  SvcRaiseEventAsync(SVC_EVENT_REGISTRATION_RUN, 1, &data);
}

uint32_t WakeService(uint32_t, _tagVariant*) {
  // Only signals, so a long registration runs on the service thread and not in the timer callback.
  SvcSignalServiceThread(&Registration().service);
  return 0;
}

uint32_t ServiceThread(uint32_t, _tagVariant*) {
  _tagSYSREG& registration = Registration();
  while (SvcWaitForService(&registration.service) == SVC_OK) {
    if (__atomic_load_n(&registration.shutdown, __ATOMIC_ACQUIRE)) break;
    PrvRegistrationTick();
  }
  // The last run happens on this thread after the loop, so it can't overlap a tick. The installer
  // leaves the shutdown mark clear and so skips it.
  if (__atomic_load_n(&registration.shutdown, __ATOMIC_ACQUIRE)) PrvRunRegistrationProcess(1);
  SvcTerminateServiceThread(&registration.service);
  return 0;
}

}  // namespace

uint32_t PrvRegistrationBackOff(uint32_t delay) {
  uint32_t reuse = PrvSessionConfig()->maxSessionReuseTime;
  if (reuse == 0) reuse = kDefaultReuseSeconds;
  // The minimum keeps the delay growing: half of 1 is 0 in integer division, so 1 would stay 1 for
  // good.
  if (delay < kMinBackOff) delay = kMinBackOff;
  delay += delay / 2;
  // With the default of 360 the limit is 300, and a delay of 5 grows to 7, 10, 15, 22 and so on up
  // to it. A reuse time of 60 or less gives a limit of 0 instead of wrapping, and the result is
  // then 0.
  const uint32_t limit = reuse > kReuseMargin ? reuse - kReuseMargin : 0;
  return delay > limit ? limit : delay;
}

void PrvRegistrationTick() {
  if (Secondary()) return;
  _tagSYSREG& registration = Registration();
  const uint32_t now = SvcGetTimeInMilliseconds();
  const uint32_t delay = __atomic_load_n(&registration.delay, __ATOMIC_ACQUIRE);
  // The division drops the rest: after 4999 ms a delay of 5 still holds the tick back.
  if ((now - registration.lastAttempt) / 1000 < delay) return;
  // Taken before the run, so the delay counts from the start of an attempt, whether or not it
  // succeeds.
  registration.lastAttempt = now;
  Msg(REGISTRAR, "Reg: Registration successful, change to registered state");
  SetState(SVC_REGISTRATION_IN_PROGRESS);
  while (Requested()) {
    // Cleared before the run, so a request made while it is under way sets the flag again and
    // brings another round. Clearing it afterwards would lose that request.
    __atomic_store_n(&registration.requested, 0u, __ATOMIC_RELEASE);
    const uint32_t status = PrvRunRegistrationProcess(0);
    RaiseRunFinished(status);
    // A failure leaves the loop even if a new request came in during the run; its flag stays set
    // for a tick after the raised delay.
    if (status != SVC_OK) {
      Msg(REGISTRAR, "Reg: Change to registering state");
      SetState(SVC_REGISTRATION_NONE);
      __atomic_store_n(
          &registration.delay,
          PrvRegistrationBackOff(__atomic_load_n(&registration.delay, __ATOMIC_ACQUIRE)),
          __ATOMIC_RELEASE);
      return;
    }
  }
  ScheduleNext();
}

uint32_t PrvInitRegistration(uint64_t) {
  if (Secondary()) return SVC_OK;
  _tagSYSREG& registration = Registration();
  // A request made by instances started before this step stays.
  registration.shutdown = 0;
  SetState(SVC_REGISTRATION_IN_PROGRESS);
  uint32_t status = SvcAllocateTimer(WakeService, "Sup: Registration Timer", kTimerPeriodMs, 0,
                                     nullptr, &registration.timer);
  if (status == SVC_OK)
    status = SvcAllocateServiceThread(ServiceThread, "Sup: Registration Service", kThreadStack, 0,
                                      nullptr, &registration.service);
  // The stop routine checks the timer and the thread separately, so it can also undo a start that
  // got only halfway.
  if (status != SVC_OK) PrvDeinitRegistration();
  return status;
}

uint32_t PrvDeinitRegistration() {
  if (Secondary()) return SVC_OK;
  // The installer registers nothing at shutdown, but its thread and timer
  // must not outlive the library.
  const bool installer = (SvcGetGlobalDataEx()->flags & SVC_INIT_INSTALLER) != 0;
  if (!installer) Msg(REGISTRAR, "Reg: Registration manager deinitializing");
  _tagSYSREG& registration = Registration();
  // The timer goes first, so that it doesn't signal the service thread while that is being
  // released.
  if (registration.timer) {
    SvcReleaseTimer(registration.timer);
    registration.timer = 0;
  }
  // Must be set before the signal below, since the woken thread checks it to leave its loop and
  // make the shutdown run.
  if (!installer) __atomic_store_n(&registration.shutdown, 1u, __ATOMIC_RELEASE);
  if (__atomic_load_n(&registration.service.state, __ATOMIC_ACQUIRE) != SVC_SERVICE_STOPPED) {
    SvcSignalServiceThread(&registration.service);
    SvcReleaseServiceThread(&registration.service);
  }
  return SVC_OK;
}
