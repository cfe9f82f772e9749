// The timer service: one thread walks every TIMER handle in a fixed rhythm
// and submits each due timer's callback as a work item.
#include "sup/thread/timer_service.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

namespace {

// Waited before each visit and once more after each pass, so it bounds how precise an interval can
// be: with 20 timers a pass takes at least 21 * 50 = 1050 ms, and a 100 ms timer then runs about
// once a second.
constexpr uint32_t kStepMs = 50;
constexpr uint32_t kThreadStack = 32 * 1024;

SVC_TIMER_CLOCK g_clock = nullptr;
SVC_TIMER_PAUSE g_pause = nullptr;

// The pointer is loaded once, so the null test and the call use the same value even if the clock
// is replaced in between.
uint32_t Now() {
  SVC_TIMER_CLOCK clock = __atomic_load_n(&g_clock, __ATOMIC_ACQUIRE);
  return clock ? clock() : SvcGetTimeInMilliseconds();
}

void Pause(uint32_t ms) {
  SVC_TIMER_PAUSE pause = __atomic_load_n(&g_pause, __ATOMIC_ACQUIRE);
  if (pause)
    pause(ms);
  else
    SvcDelay(ms);
}

uint32_t* RunningFlag() { return &SvcGetGlobalDataEx()->timerRunning; }
bool Running() { return __atomic_load_n(RunningFlag(), __ATOMIC_ACQUIRE) != 0; }

// Fields that other threads write without a lock while the record is
// pinned; single words, read and written whole.
template <typename T>
T Load(const T* field) {
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}
template <typename T>
void Store(T* field, T value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

// Splits the value into its two 32-bit halves: 0x100000002 is stored as high 1, low 2. GetQword
// puts them together again.
void SetQword(_tagVariant* v, uint64_t value) {
  memset(v, 0, sizeof(*v));
  v->type = VARIANT_QWORD;
  v->value.u64.low = static_cast<uint32_t>(value);
  v->value.u64.high = static_cast<uint32_t>(value >> 32);
}

uint64_t GetQword(const _tagVariant& v) {
  return (static_cast<uint64_t>(v.value.u64.high) << 32) | v.value.u64.low;
}

// The timer's description (its handle's data block description).
void Description(uint64_t timer, _tagSYSHINFO* info) {
  if (SvcGetResourceInfo(HANDLE_TYPE_TIMER, timer, info) != SVC_OK) info->description[0] = 0;
}

bool TimerTraceOn() { return SvcGetGlobalDataEx()->traceEnabled[TIMER] != 0; }

// The work item of one run: arguments are the timer's handle, the tick of
// submission and the elapsed milliseconds.
uint32_t RunTimer(uint64_t, uint32_t argumentCount, _tagVariant* arguments) {
  // Runs on a pool thread. The timer stays pinned from here until the callback has returned; if it
  // can no longer be pinned, the run ends without calling the callback.
  if (argumentCount < 3) return SVC_BAD_ARGUMENT;
  const uint64_t handle = GetQword(arguments[0]);
  void* data = nullptr;
  uint32_t rc = SvcGetPointer(HANDLE_TYPE_TIMER, handle, &data);
  if (rc != SVC_OK) return rc;
  _tagSYSTIMER* timer = static_cast<_tagSYSTIMER*>(data);
  // Stored before the callback runs, so a start time the callback sets on its own timer is kept.
  // Using the submission tick leaves queueing and callback time out of the countdown.
  Store(&timer->lastService, static_cast<uint32_t>(GetQword(arguments[1])));

  _tagSYSHINFO info;
  // Read once, because info is filled only when tracing is on and the second message needs it too.
  const bool trace = TimerTraceOn();
  if (trace) {
    Description(handle, &info);
    Msg(TIMER, "Timer: Servicing timer %s", info.description);
  }
  // Written anew for each run, since the callback gets a writable pointer to context and self lies
  // right behind it.
  SetQword(&timer->self, handle);
  SVC_TIMER_CALLBACK callback = Load(&timer->callback);
  uint32_t result = SVC_OK;
  if (callback) result = callback(static_cast<uint32_t>(GetQword(arguments[2])), &timer->context);
  if (trace) Msg(TIMER, "Timer: Done servicing timer %s", info.description);
  if (result != SVC_OK) Store(&timer->callback, static_cast<SVC_TIMER_CALLBACK>(nullptr));

  SvcPutPointer(HANDLE_TYPE_TIMER, handle, &data);
  return result;
}

// Submits at most one run. The pause comes before the pin, so the timer is not held while the
// service sleeps.
void VisitTimer(uint64_t handle) {
  Pause(kStepMs);
  void* data = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_TIMER, handle, &data) != SVC_OK) return;
  _tagSYSTIMER* timer = static_cast<_tagSYSTIMER*>(data);
  do {
    if (!Load(&timer->callback)) break;
    // Collecting the run clears workItem and gives its record back to the pool. The result can be
    // dropped here because RunTimer has already cleared the callback on failure. A stopped timer
    // leaves the loop above, so its last item is collected by SvcReleaseTimer.
    if (timer->workItem != 0) {
      if (!SvcHasWorkCompleted(timer->workItem)) break;  // the previous run is still busy
      SvcWaitForWorkToComplete(&timer->workItem);
    }
    const uint32_t now = Now();
    const uint32_t interval = Load(&timer->interval);  // before the start it pairs with
    const uint32_t last = Load(&timer->lastService);
    // The unsigned difference stays right when the tick count wraps: last 0xFFFFFF00 and now 0x100
    // give 0x200, 512 ms.
    if (interval == 0 || (last != 0 && now - last < interval)) break;

    _tagVariant arguments[3];
    SetQword(&arguments[0], handle);
    SetQword(&arguments[1], now);
    SetQword(&arguments[2], static_cast<uint32_t>(now - last));
    _tagSYSHINFO info;
    Description(handle, &info);
    // The pool copies the name and the arguments, so these locals may go out of scope while the
    // item is queued. A failed submission stops the timer for good.
    if (SvcSubmitWork(RunTimer, info.description, timer->pinnedHandle, 3, arguments,
                      &timer->workItem) != SVC_OK)
      Store(&timer->callback, static_cast<SVC_TIMER_CALLBACK>(nullptr));
  } while (false);
  SvcPutPointer(HANDLE_TYPE_TIMER, handle, &data);
}

uint32_t TimerServiceThread(uint32_t, _tagVariant*) {
  while (Running()) {
    uint64_t handle = 0;
    // The handle is the walk's cursor, starting from 0 on each pass. Testing the flag before each
    // step lets a stop take effect after the current visit instead of the whole pass.
    while (Running() && SvcGetNextResource(HANDLE_TYPE_TIMER, &handle) == SVC_OK)
      VisitTimer(handle);
    Pause(kStepMs);
  }
  // Tells the stopping thread that the walk has ended.
  Store(RunningFlag(), 1u);
  return SVC_OK;
}

uint32_t ReleaseOne(uint32_t, uint64_t handle) {
  SvcReleaseTimer(handle);
  return SVC_OK;
}

// Pins a timer for a single-field access.
template <typename Fn>
uint32_t WithTimer(uint64_t handle, Fn fn) {
  // When the pin fails, fn is not called, so SvcGetTimerFrequency leaves the caller's variable
  // untouched.
  void* data = nullptr;
  uint32_t rc = SvcGetPointer(HANDLE_TYPE_TIMER, handle, &data);
  if (rc != SVC_OK) return rc;
  fn(static_cast<_tagSYSTIMER*>(data));
  return SvcPutPointer(HANDLE_TYPE_TIMER, handle, &data);
}

}  // namespace

uint32_t SvcAllocateTimerEx(SVC_TIMER_CALLBACK callback, const char* description, uint32_t interval,
                            uint32_t startNow, uint64_t pinned, const _tagVariant* context,
                            uint64_t* out) {
  if (!out) return SVC_BAD_ARGUMENT;
  *out = 0;
  uint64_t handle = 0;
  void* data = nullptr;
  uint32_t rc = SvcAllocateResource(HANDLE_TYPE_TIMER, sizeof(_tagSYSTIMER),
                                    description ? description : "", &handle, &data);
  if (rc != SVC_OK) return rc;
  _tagSYSTIMER* timer = static_cast<_tagSYSTIMER*>(data);
  timer->handle = handle;
  timer->callback = callback;
  timer->pinnedHandle = pinned;
  timer->interval = interval;
  timer->lastService = startNow ? Now() : 0;
  timer->workItem = 0;
  if (context) {
    timer->context = *context;
  } else {
    memset(&timer->context, 0, sizeof(timer->context));
    timer->context.type = VARIANT_ULONG;
  }
  SetQword(&timer->self, handle);
  // The fields must be complete before this call, because a ready timer can be visited at once by
  // the service thread.
  rc = SvcSetResourceReady(HANDLE_TYPE_TIMER, handle);
  if (rc != SVC_OK) {
    SvcReleaseResource(HANDLE_TYPE_TIMER, handle);
    return rc;
  }
  *out = handle;
  return SVC_OK;
}

uint32_t SvcAllocateTimer(SVC_TIMER_CALLBACK callback, const char* description, uint32_t interval,
                          uint64_t pinned, const _tagVariant* context, uint64_t* out) {
  return SvcAllocateTimerEx(callback, description, interval, 0, pinned, context, out);
}

uint32_t SvcReleaseTimer(uint64_t handle) {
  void* data = nullptr;
  // Comes first so that no new visit can submit a run; only then is workItem stable enough to
  // collect, and the block is freed last.
  uint32_t rc = SvcSetResourceNotReady(HANDLE_TYPE_TIMER, handle, &data);
  if (rc != SVC_OK) return rc;
  _tagSYSTIMER* timer = static_cast<_tagSYSTIMER*>(data);
  if (timer->workItem != 0) SvcWaitForWorkToComplete(&timer->workItem);
  return SvcReleaseResource(HANDLE_TYPE_TIMER, handle);
}

uint32_t SvcGetTimerFrequency(uint64_t handle, uint32_t* interval) {
  if (!interval) return SVC_BAD_ARGUMENT;
  return WithTimer(handle, [&](_tagSYSTIMER* t) { *interval = Load(&t->interval); });
}

uint32_t SvcSetTimerFrequency(uint64_t handle, uint32_t interval) {
  // With 600 ms gone of a 1000 ms interval, a change to 200 makes the timer due at its next visit.
  return WithTimer(handle, [&](_tagSYSTIMER* t) { Store(&t->interval, interval); });
}

uint32_t SvcSetTimerLastServiceTime(uint64_t handle, uint32_t tick) {
  return WithTimer(handle, [&](_tagSYSTIMER* t) { Store(&t->lastService, tick); });
}

uint32_t SvcQueueTimerCall(uint64_t handle, uint32_t interval) {
  // The new start first: a visit that sees the new interval must not pair
  // it with the old start (0 would make the timer due at once).
  return WithTimer(handle, [&](_tagSYSTIMER* t) {
    Store(&t->lastService, Now());
    Store(&t->interval, interval);
  });
}

uint32_t PrvInitTimerService() {
  // Set before the thread starts, which would otherwise find 0 and leave its loop at once.
  Store(RunningFlag(), 1u);
  uint32_t rc =
      SvcAllocateThread(TimerServiceThread, "Sup: Timer service", kThreadStack, 0, nullptr);
  // Without this, PrvDeinitTimerService would wait for an answer from a thread that never ran.
  if (rc != SVC_OK) Store(RunningFlag(), 0u);
  return rc;
}

uint32_t PrvDeinitTimerService() {
  if (Running()) {
    // The flag carries a handshake: 0 asks the thread to stop, the thread answers with 1 after its
    // last visit, and the final 0 marks the service as stopped. Timers are released only after
    // that, when nothing submits runs any more.
    Store(RunningFlag(), 0u);
    while (!Running()) SvcPollingDispatch();
    Store(RunningFlag(), 0u);
  }
  SvcEnumResources(HANDLE_TYPE_TIMER, ReleaseOne);
  return SVC_OK;
}

// Each pointer falls back to its default separately, so a test may replace just one of them.
void PrvSetTimerServiceClock(SVC_TIMER_CLOCK clock, SVC_TIMER_PAUSE pause) {
  __atomic_store_n(&g_clock, clock, __ATOMIC_RELEASE);
  __atomic_store_n(&g_pause, pause, __ATOMIC_RELEASE);
}
