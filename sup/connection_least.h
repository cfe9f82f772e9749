// Least form of the connection manager: in-process connections and their
// release, enough to carry commands on a connection record before the
// session layer exists. No session, no handlers, no support events.
//
// Status codes: 43 bad connection handle (or dead, for SvcIsConnectionDead);
// handle-table, lock and memory codes of the record's parts.
#pragma once

#include "sup/connection_record.h"

// A ready connection with flag 2 (local instance) and revision 259, its two
// locks and a buffer in each slot. *conn is 0 on failure.
SVCAPI uint32_t SvcAllocateLocalInstanceConnection(uint64_t* conn);
// Marks the connection dead and frees it at once, after every pin is
// returned. A second release gives 43.
SVCAPI uint32_t SvcReleaseConnection(uint64_t conn);
// No session can be opened yet: *connection 0, 105.
SVCAPI uint32_t SvcAllocateConnectionByString(const char* connect, const char* purpose,
                                              uint32_t flags, uint64_t* connection);
// Counts a death; commands then fail with 43.
SVCAPI uint32_t SvcMarkConnectionDead(uint64_t conn);
// 43 when the handle is bad or the connection is dead, else 0.
SVCAPI uint32_t SvcIsConnectionDead(uint64_t conn);
