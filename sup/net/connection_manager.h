// The connection manager: logical connections (CONNECTION handles,
// 0x40001) to a peer service, opened in process ("localinstance") or on a
// session to the peer's address, and the "Connection Manager" start-up
// step that reads the session settings and runs the listener.
//
// Status codes: 43 bad connection handle or dead connection; 212 the
// connection's session is gone; 36 a connection without a session asked
// for its session, or a bad argument; 93 no free event handler slot; 128
// the peer speaks neither revision 259 nor 256; 55 the answer to CONNECT
// REQUEST is not a CONNECT REPLY; 3 no CONNECT REQUEST for the server side;
// session and socket codes of sup/net/session.h.
//
// Locks: the command lock serialises commands per connection; the
// connection mutex guards handlers and flags. Releases and dead markings
// run as work items, so code holding session locks never frees inline.
#pragma once

#include "sup/net/connection_record.h"

// Connect packets of a logical connection (CONNECT REQUEST / REPLY).
struct _tagSYSCONPKT {
  uint32_t header[12];
  uint32_t connection;  // the sender's connection handle, low word
  uint32_t number;
  uint32_t random;
  char purpose[31];
};
static_assert(offsetof(_tagSYSCONPKT, connection) == 48, "connection at 48");
static_assert(offsetof(_tagSYSCONPKT, purpose) == 60, "purpose at 60");
enum : uint32_t { SYS_CONNECT_PACKET_LENGTH = 91 };

// Flags of SvcAllocateConnection.
enum : uint32_t { SYS_ALLOC_LEGACY = 0x1, SYS_ALLOC_FLAG2 = 0x2, SYS_ALLOC_COMPRESS = 0x4 };

SVCAPI uint32_t SvcAllocateConnection(const _tagSYSCONNECT* connect, const char* purpose,
                                      uint32_t flags, uint64_t* conn);
SVCAPI uint32_t SvcAllocateConnectionByString(const char* connect, const char* purpose,
                                              uint32_t flags, uint64_t* conn);
// A ready connection with flag 2 (local instance) and revision 259; its
// commands execute in process.
SVCAPI uint32_t SvcAllocateLocalInstanceConnection(uint64_t* conn);
// Queues the release ("Ses: Connection release work"); releases at once when
// it cannot be queued. A second release does nothing; 43 for a bad handle.
SVCAPI uint32_t SvcReleaseConnection(uint64_t conn);
SVCAPI uint32_t SvcReleaseConnectionDetached(uint64_t conn, uint64_t* work);
// Queues "Ses: Connection shutdown work", which marks the connection dead
// (handlers, then support event 0x3000F); at once when it cannot be queued.
SVCAPI uint32_t SvcMarkConnectionDead(uint64_t conn);
// 43 when the handle is bad or the connection is dead, else 0.
SVCAPI uint32_t SvcIsConnectionDead(uint64_t conn);
SVCAPI uint32_t SvcGetConnectionFlags(uint64_t conn, uint32_t* flags);
SVCAPI uint32_t SvcGetApiRevision(uint64_t conn, uint32_t* revision);
SVCAPI uint32_t SvcGetConnectionSessionId(uint64_t conn, _tagGuid* id);
SVCAPI uint32_t SvcGetConnectionRemoteSessionId(uint64_t conn, _tagGuid* id);
SVCAPI uint32_t SvcGetRemoteNodeId(uint64_t conn, _tagGuid* id);
SVCAPI uint32_t SvcGetConnectionSession(uint64_t conn, uint64_t* session);
// The repair count of the connection's session. 43 bad connection, 212 no
// session.
SVCAPI uint32_t SvcGetSessionRepairCountFromConn(uint64_t conn, uint32_t* count);
// A copy of the session's peer address list (a tracked block the caller
// releases; null when empty), its count, and the peer host name cut to
// size bytes. 43, 212, or the allocation's code.
SVCAPI uint32_t SvcGetRemoteHostAddresses(uint64_t conn, uint32_t* count, _tagSYSADR** addresses,
                                          uint32_t size, char* hostName);
// The first free of 64 slots (93 when all are used).
SVCAPI uint32_t SvcSetConnectionEventHandler(uint64_t conn, uint64_t instance,
                                             SVC_CONNECTION_EVENT function,
                                             const _tagVariant* context);
SVCAPI uint32_t SvcClearConnectionEventHandlerEx(uint64_t conn, uint32_t all,
                                                 SVC_CONNECTION_EVENT function);
SVCAPI uint32_t SvcClearConnectionEventHandler(uint64_t conn, SVC_CONNECTION_EVENT function);

// Session layer internals.
// A word from the kernel's generator, never from a seed a peer could
// guess: ticket secrets and the random words of session ids.
uint32_t PrvSecretWord();
struct _tagSYSSES;
// A new incoming connection (flag 1) registered with the session.
uint32_t PrvAllocateIncomingConnection(_tagSYSSES* session, uint64_t* conn);
// A new outgoing connection opened on an existing session.
uint32_t PrvAllocateSessionConnection(uint64_t session, const char* purpose, uint64_t* conn);
// Client side: CONNECT REQUEST on the registered connection and its reply.
uint32_t PrvOpenConnection(_tagSYSSES* session, _tagSYSCON* con);
// Server side of a CONNECT REQUEST that arrived (work item).
uint32_t PrvServerConnect(uint64_t session, uint64_t conn);
// Marks the connection dead on this thread (handlers and 0x3000F on the
// first marking); for code that holds no lock of the connection's session.
void PrvMarkConnectionDeadNow(uint64_t conn);
// Frees a connection record after every pin is returned.
uint32_t PrvFreeConnection(uint64_t conn);
