// Least form of the local registration state until the registration
// service exists: nothing registered, nothing asked for.
#pragma once

#include "sup/core/sup_types.h"

// This process's own registration state (0, 2 or 3), whether a
// registration has been asked for (0 or 1) and the delay in seconds before
// the next attempt. Any out-parameter may be null. 0.
SVCAPI uint32_t PrvGetRegistrationState(uint32_t* state, uint32_t* requested,
                                        uint32_t* delaySeconds);
