/*
 * Looks a status code up in message group 41; a lookup marker, which starts with '*', selects the
 * generic text.
 */
#include "sup/trace/error_message.h"

#include "sup/trace/message_text.h"

SVCAPI const char* SvcGetErrorMessage(uint32_t code) {
  const char* text = SvcGetMessagePtr(41u << 16 | (code & 0xFFFF));
  if (text[0] == '*') text = SvcGetMessagePtr(0x28004C);
  return text;
}
