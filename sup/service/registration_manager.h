// The registration manager: the "Registration Manager" start-up step
// (PrvInitRegistration / PrvDeinitRegistration in sup/core/startup_steps.h)
// with its timer "Sup: Registration Timer" (60000 ms), whose only action
// is to wake the service thread "Sup: Registration Service", which runs
// one tick per wake and the shutdown registration when told to end.
#pragma once

#include "sup/core/sup_types.h"

// Sets the delay and the requested flag after tracing "Reg: Need to
// register in %ld seconds".
void PrvRequestRegistration(uint32_t seconds);

// One tick as the service thread runs it: nothing before delay seconds
// have passed since the last attempt (millisecond clock); else a
// registration process when one is requested (repeated while requests
// come in meanwhile), raising 0x1001C {13 status} after each, with the
// back-off after a failure (state 0) and a periodic request in 300 s
// after success or when nothing was requested (state 3). Exported for
// tests, which run ticks on the test clock without the service thread.
SVCAPI void PrvRegistrationTick();

// Raises the delay (at least 2) by half, at most the session reuse time
// (maxSessionReuseTime) minus 60 seconds; the new delay.
SVCAPI uint32_t PrvRegistrationBackOff(uint32_t delay);
