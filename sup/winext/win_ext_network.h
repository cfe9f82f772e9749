// The interface table, the best interface and route to an IPv4 address and
// the Winsock protocol list. Addresses are four bytes in written order
// (a, b, c, d of a.b.c.d).
//
// Status codes: 105 when the entry point is missing, 122 when Windows
// fails, 123 when the protocols do not fit the buffer, 57 when there are
// none, 36 for a null output.
#pragma once

#include "platform/ip_helper.h"
#include "platform/net_protocols.h"
#include "sup/core/sup_types.h"

// A MIB_IFTABLE in a tracked block ("Osd: Windows if table buffer") that
// the caller releases with SvcReleaseMemory.
SVCAPI uint32_t SvcExtGetIfTable(platform::MIB_IFTABLE** out);
SVCAPI uint32_t SvcExtGetBestInterface(const uint8_t address[4], uint32_t* index);
SVCAPI uint32_t SvcExtGetBestRoute(const uint8_t destination[4], platform::MIB_IPFORWARDROW* row);
// protocols: a zero-ended list of protocol numbers, null for all; *length
// the buffer's bytes in, the bytes used (or needed, with 123) out.
SVCAPI uint32_t SvcExtWSAEnumProtocols(const int32_t* protocols,
                                       platform::WSAPROTOCOL_INFOW* buffer, uint32_t* length,
                                       uint32_t* count);
