// Timers (TIMER handles, 0x10002): a callback and an interval in ms. The
// thread "Sup: Timer service" visits every timer, 50 ms apart and 50 ms
// more after each pass, and runs each due timer as a work item named by the
// timer's description. A timer has at most one run in flight: the service
// considers it again only after collecting the previous run.
//
// Status codes: 0; handle-table codes (3, 4, 5, 8) for a bad or released
// timer; the work pool's codes from the start-up.
#pragma once

#include "sup/core/sup_types.h"

// elapsed: ms between the submission of this run and of the previous one
// (the tick itself for a first run without the start-now flag). variants
// points at the timer's context variant, directly followed by its self
// variant (kind 14, the timer's handle). Non-zero stops the timer for good.
typedef uint32_t (*SVC_TIMER_CALLBACK)(uint32_t elapsed, _tagVariant* variants);

// The data block of a TIMER handle.
struct _tagSYSTIMER {
  uint64_t handle;
  SVC_TIMER_CALLBACK callback;  // null once stopped
  uint64_t pinnedHandle;        // kept pinned around a run; 0: none
  uint32_t interval;            // ms; 0: never run
  uint32_t lastService;         // tick of the last submitted run; 0: at the next pass
  uint64_t workItem;            // current or last run, 0: none
  _tagVariant context;          // kind 5, value 0 when none was given
  _tagVariant self;             // must follow context
};
static_assert(offsetof(_tagSYSTIMER, self) == offsetof(_tagSYSTIMER, context) + sizeof(_tagVariant),
              "self directly follows context");

// Creates a ready timer. startNow non-zero: the first interval counts from
// now; else it runs at the next pass. A null context gives kind 5, value 0.
SVCAPI uint32_t SvcAllocateTimerEx(SVC_TIMER_CALLBACK callback, const char* description,
                                   uint32_t interval, uint32_t startNow, uint64_t pinned,
                                   const _tagVariant* context, uint64_t* out);
SVCAPI uint32_t SvcAllocateTimer(SVC_TIMER_CALLBACK callback, const char* description,
                                 uint32_t interval, uint64_t pinned, const _tagVariant* context,
                                 uint64_t* out);
// Waits until no run uses the timer (a running callback finishes first),
// collects its last run and frees it. Must not be called from the timer's
// own callback.
SVCAPI uint32_t SvcReleaseTimer(uint64_t timer);
SVCAPI uint32_t SvcGetTimerFrequency(uint64_t timer, uint32_t* interval);
// Changes the interval; the countdown goes on from the last run.
SVCAPI uint32_t SvcSetTimerFrequency(uint64_t timer, uint32_t interval);
// tick 0: run at the next pass.
SVCAPI uint32_t SvcSetTimerLastServiceTime(uint64_t timer, uint32_t tick);
// Sets the interval and restarts the countdown from now.
SVCAPI uint32_t SvcQueueTimerCall(uint64_t timer, uint32_t interval);

// Basic Services: start the service thread / stop it and release every
// timer still allocated. Needs the work pool running.
SVCAPI uint32_t PrvInitTimerService();
SVCAPI uint32_t PrvDeinitTimerService();

// Test seam: the service's tick count and its 50 ms pause (null restores
// SvcGetTimeInMilliseconds and SvcDelay). A test clock whose pause moves
// the tick on runs the service without real waits.
typedef uint32_t (*SVC_TIMER_CLOCK)();
typedef void (*SVC_TIMER_PAUSE)(uint32_t ms);
SVCAPI void PrvSetTimerServiceClock(SVC_TIMER_CLOCK clock, SVC_TIMER_PAUSE pause);
