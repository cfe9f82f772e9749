/*
 * Reports a fixed result: no registration, no request and no delay. Null outputs are skipped.
 */
#include "sup/registration_state_least.h"

#include "sup/registration_status_least.h"
#include "sup/status.h"

uint32_t PrvGetRegistrationState(uint32_t* state, uint32_t* requested, uint32_t* delaySeconds) {
  if (state) *state = SVC_REGISTRATION_NONE;
  if (requested) *requested = 0;
  if (delaySeconds) *delaySeconds = 0;
  return SVC_OK;
}
