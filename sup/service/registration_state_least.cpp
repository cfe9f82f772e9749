/*
 * Every call gives the same answer, state 0 with nothing requested and no delay, and null outputs
 * are skipped.
 */
#include "sup/service/registration_state_least.h"

#include "sup/core/status.h"
#include "sup/service/registration_status_least.h"

uint32_t PrvGetRegistrationState(uint32_t* state, uint32_t* requested, uint32_t* delaySeconds) {
  if (state) *state = SVC_REGISTRATION_NONE;
  if (requested) *requested = 0;
  if (delaySeconds) *delaySeconds = 0;
  return SVC_OK;
}
