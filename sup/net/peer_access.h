// Who may open a session with this agent: loopback peers, the host of
// ktsRegistrationAddress when it is set, and the entries of allowedPeers
// (section configuration; a comma list of host names, addresses and
// address/prefix ranges, "*" for any peer).
//
// No status codes. The list is read once by the Connection Manager step;
// reads afterwards take no lock.
#pragma once

#include "sup/net/address_text.h"

// Reads both keys from the profile (names are resolved here, once). Bad
// entries are traced at CRITICAL and left out.
SVCAPI void PrvReadAllowedPeers(uint64_t profile);
// 1 when the address may open a session, else 0.
SVCAPI uint32_t PrvIsPeerAllowed(const _tagSYSADR* address);
// The same from the two texts (either may be null or empty).
SVCAPI void PrvSetAllowedPeers(const char* registrationAddress, const char* list);
// Forgets the list (only loopback is allowed afterwards).
SVCAPI void PrvClearAllowedPeers();
