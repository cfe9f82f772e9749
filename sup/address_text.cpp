/*
 * Formats the first four address bytes and the port as dotted text within the caller's size,
 * without looking at the record's kind.
 */
#include "sup/address_text.h"

#include "sup/formatter.h"
#include "sup/status.h"

SVCAPI uint32_t SvcGetStringFromAddress(const _tagSYSADR* address, uint32_t size, char* out) {
  if (address == nullptr || out == nullptr) return SVC_BAD_ARGUMENT;
  const uint8_t* a = address->address;
  Txtsnprintf(out, size, "%u.%u.%u.%u:%lu", a[0], a[1], a[2], a[3], address->port);
  return SVC_OK;
}
