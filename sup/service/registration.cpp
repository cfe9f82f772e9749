// Registration requests and the registration state.
#include "sup/service/registration.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/service/registration_manager.h"
#include "sup/service/service_control.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

// Requests are recorded as a delay and a flag in the global registration record, and the readers
// load single fields atomically, so no lock is needed here. A process whose session mode is 1
// doesn't report its own record in SvcGetRegistrationStatus but asks the agent through AskAgent.
const uint32_t kSessionSecondary = 1;

_tagSYSREG& Registration() { return SvcGetGlobalDataEx()->registration; }

// The acquire load pairs with the release stores in PrvRequestRegistration.
uint32_t Load(const uint32_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }

uint32_t StateMessage(uint32_t state) {
  switch (state) {
    case SVC_REGISTRATION_NONE:
      return 0x28001B;
    case SVC_REGISTRATION_IN_PROGRESS:
      return 0x28001C;
    case SVC_REGISTRATION_DONE:
      return 0x28001D;
    default:
      return 0x28001E;
  }
}

// The agent's service answers control code 0 with its state in variant 0.
uint32_t AskAgent(uint32_t* state) {
  uint64_t connection = 0;
  uint32_t status =
      SvcAllocateConnectionByString("localhost", "Sup: Get Registation Status", 0, &connection);
  if (status != SVC_OK) return status;
  _tagVariant record[SVC_CONTROL_VARIANTS];
  memset(record, 0, sizeof(record));
  status = SvcControl(connection, SVC_CONTROL_QUERY, record);
  // Written only on success; the connection is released either way.
  if (status == SVC_OK) *state = record[0].value.u32;
  SvcReleaseConnection(connection);
  return status;
}

}  // namespace

void PrvRequestRegistration(uint32_t seconds) {
  Msg(REGISTRAR, "Reg: Need to register in %ld seconds", seconds);
  _tagSYSREG& registration = Registration();
  // The delay is stored before the flag, so a thread that sees the flag set with an acquire load
  // also sees this delay or a later one. Requests don't queue: a second one overwrites the delay
  // and leaves the flag at 1. Nothing here wakes the service thread, so the request waits for its
  // next wake.
  __atomic_store_n(&registration.delay, seconds, __ATOMIC_RELEASE);
  __atomic_store_n(&registration.requested, 1u, __ATOMIC_RELEASE);
}

uint32_t SvcUpdateRegistrationEx(uint32_t seconds) {
  Msg(REGISTRAR, "Reg: Request to update registration information");
  PrvRequestRegistration(seconds);
  return SVC_OK;
}

uint32_t SvcUpdateRegistration() { return SvcUpdateRegistrationEx(SVC_REGISTRATION_DEFAULT_DELAY); }

uint32_t SvcIsRegistrationActive() {
  return Load(Registration().state) == SVC_REGISTRATION_IN_PROGRESS ? 1 : 0;
}

uint32_t SvcGetRegistrationStatus(uint32_t* state, uint32_t size, char* text) {
  uint32_t current = 0;
  if (SvcGetGlobalDataEx()->sessionMode == kSessionSecondary) {
    uint32_t status = AskAgent(&current);
    // On this path neither the state nor the text of the caller has been written.
    if (status != SVC_OK) return status;
  } else {
    current = Load(Registration().state);
  }
  if (state) *state = current;
  // The text is looked up in this process from the state number, also when the number came from
  // the agent.
  if (text && size) Utf8ncpy(text, SvcGetMessagePtr(StateMessage(current)), size);
  return SVC_OK;
}

uint32_t PrvGetRegistrationState(uint32_t* state, uint32_t* requested, uint32_t* delaySeconds) {
  // The three loads are separate and not one snapshot, so a request arriving between them can show
  // its new delay beside the old flag.
  _tagSYSREG& registration = Registration();
  if (state) *state = Load(registration.state);
  if (requested) *requested = Load(registration.requested);
  if (delaySeconds) *delaySeconds = Load(registration.delay);
  return SVC_OK;
}
