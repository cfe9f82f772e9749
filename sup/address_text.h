// The network address record and its text form.
#pragma once

#include "sup/sup_types.h"

// 40-byte network address: IPv4 octets from offset 0, kind at 32
// (1 = IPv4 address set, 0 = not set), port at 36.
struct _tagSYSADR {
  uint8_t address[32];
  uint32_t kind;
  uint32_t port;
};
static_assert(sizeof(_tagSYSADR) == 40, "address record is 40 bytes");
static_assert(offsetof(_tagSYSADR, kind) == 32, "kind at offset 32");
static_assert(offsetof(_tagSYSADR, port) == 36, "port at offset 36");

// Writes "a.b.c.d:port" into out (at most size bytes, terminated). 36 for a
// null record or output; 0 otherwise.
SVCAPI uint32_t SvcGetStringFromAddress(const _tagSYSADR* address, uint32_t size, char* out);
