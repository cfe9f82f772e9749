// Client calls of the session-layer support commands, and finding a
// session's address by its peer's host name.
//
// Status codes: the submit's (43, 212, 215, the reply's ccode); 36 a reply
// whose count does not fit its length; 14 out of memory; the address codes
// of sup/net/address_text.h.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/address_text.h"

struct _tagSVC_SYS_SESSION_INFO;

// Command 24: a copy of the peer's session records ("Con: Session info
// buffer", a tracked block the caller releases; null when none) and their
// count. Count 0 and no buffer on failure.
SVCAPI uint32_t SvcGetRemoteSessionInfo(uint64_t conn, uint32_t* count,
                                        _tagSVC_SYS_SESSION_INFO** records);
// Command 34: a copy of the peer's session addresses ("Con: remote session
// address buffer") and their count; the two reserved arguments are unused.
SVCAPI uint32_t SvcGetRemoteSessionAddresses(uint64_t conn, uint32_t reserved1, void* reserved2,
                                             uint32_t* count, _tagSYSADR** addresses);
// Command 29 with this machine's name, addresses and capability word; on
// success this node's registration is refreshed.
SVCAPI uint32_t SvcNotifyRemoteConnectionOfNewIps(uint64_t conn);
// The connected address of the first session whose peer host name is text
// (case ignored), else SvcGetAddressFromString(text).
SVCAPI uint32_t SvcGetSessionAddressFromString(const char* text, _tagSYSADR* address);
