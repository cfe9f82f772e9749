// Least form of the registration state until the registration service
// exists: this node is never registered.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_REGISTRATION_NONE = 0,
  SVC_REGISTRATION_IN_PROGRESS = 2,
  SVC_REGISTRATION_DONE = 3,
};

// *state 0 and, when text is given, the text of message 0x28001B cut to
// size - 1 bytes. 0.
SVCAPI uint32_t SvcGetRegistrationStatus(uint32_t* state, uint32_t size, char* text);
