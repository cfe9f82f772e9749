/*
 * Reports state 0 and one fixed message text on every call, skipping a null output or a zero size.
 */
#include "sup/service/registration_status_least.h"

#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"

uint32_t SvcGetRegistrationStatus(uint32_t* state, uint32_t size, char* text) {
  if (state) *state = SVC_REGISTRATION_NONE;
  if (text && size) Utf8ncpy(text, SvcGetMessagePtr(0x28001B), size);
  return SVC_OK;
}
