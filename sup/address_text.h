// The network address record and its text form.
#pragma once

#include "sup/sup_types.h"

enum : uint32_t { SYSADR_IPV4 = 1 };

// 40-byte network address; also a wire format. Address bytes from offset 0
// (IPv4: bytes 0-3, most significant first, the rest zero), the address
// type at 32 (1 = IPv4; 0 = no address set), the port at 36.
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

// Parses "host", "host:port" (white space around it trimmed, at most 256
// characters) into *address: a dotted IPv4 address or a host name resolved
// to its first IPv4 address; type 1. No port, or port 0, gives the
// configured agent port. 0, or 57 when the host cannot be resolved, 36 for
// a null argument.
SVCAPI uint32_t SvcGetAddressFromString(const char* text, _tagSYSADR* address);
