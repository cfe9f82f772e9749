// The network address record, its text forms and its comparison.
//
// Status codes: 36 bad argument (null, not IPv4, a port that is not a
// number of 0-65535), 57 name or address cannot be resolved. No locks; the
// agent port is read from the global record.
#pragma once

#include "sup/core/sup_types.h"

// Address types. Only IPv4 is produced; any type but 1 and 2 compares as a
// 32-byte address.
enum : uint32_t { SYSADR_IPV4 = 1, SYSADR_IPV6 = 2 };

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

// The configured agent port (the brand's 5120 until the configuration
// sets one).
SVCAPI uint32_t PrvGetAgentPort();

// Writes the dotted address (flag 0) or "a.b.c.d:port" (flag non-zero) into
// out, at most size bytes, terminated. 36 for a null argument or an address
// that is not IPv4, 57 when the text does not fit; out is then empty.
SVCAPI uint32_t SvcGetStringFromAddressEx(const _tagSYSADR* address, uint32_t flag, uint32_t size,
                                          char* out);
// With the port.
SVCAPI uint32_t SvcGetStringFromAddress(const _tagSYSADR* address, uint32_t size, char* out);

// Parses "host" or "host:port" (at most 256 characters, white space around
// host and port trimmed) into *address: a dotted IPv4 address or a host name
// resolved to its first IPv4 address; type 1. No port, an empty one or port
// 0 gives the configured agent port. 0; 57 when the host cannot be resolved;
// 36 for a null argument or a bad port (traced). *address is zero on failure.
SVCAPI uint32_t SvcGetAddressFromString(const char* text, _tagSYSADR* address);

// -1, 0 or 1. With comparePorts the ports decide first; then the types;
// then the address bytes (4 for IPv4, 16 for type 2, 32 for others), all
// unsigned. Null sorts before an address.
SVCAPI int32_t SvcCompareAddress(const _tagSYSADR* a, const _tagSYSADR* b, uint32_t comparePorts);

// 1 when the text up to its first ":" is "localhost" or "127.0.0.1"
// (ASCII case ignored), else 0.
SVCAPI uint32_t SvcIsAddressLocalhostByString(const char* text);
// The same on the address's text form with port.
SVCAPI uint32_t SvcIsAddressLocalhost(const _tagSYSADR* address);
// SvcGetAddressFromString("localhost").
SVCAPI uint32_t SvcGetPrimaryAddress(_tagSYSADR* address);
