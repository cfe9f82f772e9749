// Registration of this process's instances in the catalog: requests from
// any thread, and the state the registration manager keeps in the global
// data record (_tagSYSREG). Requests are plain stores; the registration
// itself runs only on the manager's service thread.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_REGISTRATION_NONE = 0,  // the last registration failed
  SVC_REGISTRATION_IN_PROGRESS = 2,
  SVC_REGISTRATION_DONE = 3,  // registered and idle
  SVC_REGISTRATION_DEFAULT_DELAY = 5,
  SVC_REGISTRATION_PERIOD = 300,  // seconds between periodic registrations
  SVC_EVENT_REGISTRATION_RUN = 0x1001C,
};

// Asks for a registration at least seconds after the last attempt:
// traces the request, sets the delay and the requested flag. 0.
SVCAPI uint32_t SvcUpdateRegistrationEx(uint32_t seconds);
// SvcUpdateRegistrationEx(5): every change of an instance.
SVCAPI uint32_t SvcUpdateRegistration();
// 1 while a registration runs (state 2), else 0.
SVCAPI uint32_t SvcIsRegistrationActive();
// The registration state (0, 2 or 3) and, when text is given, the text of
// its message (0x28001B, 0x28001C, 0x28001D; 0x28001E for another value)
// cut to size bytes. A secondary process asks the agent's service (control
// code 0 over a connection to "localhost") and returns its connection or
// request failure.
SVCAPI uint32_t SvcGetRegistrationStatus(uint32_t* state, uint32_t size, char* text);
// This process's own state, whether a registration is requested (0 or 1)
// and the delay in seconds. Any out-parameter may be null. 0.
SVCAPI uint32_t PrvGetRegistrationState(uint32_t* state, uint32_t* requested,
                                        uint32_t* delaySeconds);
