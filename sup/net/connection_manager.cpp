// Connection records, their opening on a session, their death and release.
#include "sup/net/connection_manager.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/qword.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/io_buffer.h"
#include "sup/net/legacy_connection.h"
#include "sup/net/proxy.h"
#include "sup/net/session.h"
#include "sup/service/instance.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

namespace {

// Source of each record's number: NewConnection adds 1 and takes the result, so a seed of 100
// makes the first one 101. PrvSeedConnectionNumbers sets the start with a plain store, so it has
// to run before connections are made.
uint32_t g_connectionNumber = 0;
// Release work items queued and not yet finished. SvcReleaseConnectionDetached raises it before
// submitting, ReleaseWork lowers it when done, and PrvWaitForConnectionReleases waits for 0.
uint32_t g_pendingReleases = 0;

uint32_t RandomWord() {
  static std::random_device device;
  return device();
}

}  // namespace

uint32_t PrvSecretWord() {
  uint32_t word = 0;
  ssize_t got;
  do got = getrandom(&word, sizeof(word), 0);
  while (got < 0 && errno == EINTR);
  // Without the call (an old kernel) the library's random device reads the
  // same kernel generator; a failure never spins here.
  return got == static_cast<ssize_t>(sizeof(word)) ? word : RandomWord();
}

namespace {

// Serves both PrvFreeConnection and a NewConnection that failed midway, so these calls may meet
// slots and locks that were never allocated. The slots and the legacy connection go before the
// locks.
void FreeParts(_tagSYSCON* con) {
  PrvReleaseSlot(&con->requestSlot);
  PrvReleaseSlot(&con->ackSlot);
  PrvCloseLegacyConnection(con);
  SvcReleaseResourceLock(con->commandLock);
  SvcReleaseResourceLock(con->mutex);
}

// A new record, ready, with both locks and slots.
uint32_t NewConnection(uint32_t flags, uint64_t* out) {
  *out = 0;
  uint64_t handle = 0;
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_CONNECTION, sizeof(_tagSYSCON),
                                        "Sup: Connection", &handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSCON* con = static_cast<_tagSYSCON*>(data);
  con->handle = handle;
  con->flags = flags;
  std::strcpy(con->purpose, "Unknown");
  std::strcpy(con->peerHostName, "Unknown");
  con->random = RandomWord();
  con->ticketSecret = PrvSecretWord();
  con->number = __atomic_add_fetch(&g_connectionNumber, 1, __ATOMIC_SEQ_CST);
  // After the first failure the remaining steps are skipped, and one cleanup covers every stage.
  // Marking the record ready comes last, once both locks and both slots are in place.
  status = SvcAllocateResourceLock("Conn: Connection multiplex", &con->commandLock);
  if (status == SVC_OK) status = SvcAllocateResourceLock("Conn: Connection mutex", &con->mutex);
  if (status == SVC_OK) status = PrvAllocateSlot(&con->requestSlot, handle);
  if (status == SVC_OK) status = PrvAllocateSlot(&con->ackSlot, handle);
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_CONNECTION, handle);
  if (status != SVC_OK) {
    FreeParts(con);
    SvcReleaseResource(HANDLE_TYPE_CONNECTION, handle);
    return status;
  }
  *out = handle;
  return SVC_OK;
}

// Fixed text fields are cut on whole characters.
void CopyText(char* out, const char* text, size_t size) {
  Utf8ncpy(out, text ? text : "", static_cast<uint32_t>(size));
}

// Raises 0x3000F and waits for its handlers, with the record pinned: it is
// freed only after they return, so that they can still read it.
uint32_t GoneWork(uint64_t, uint32_t count, _tagVariant* arguments) {
  // SvcRaiseEvent is given no count, so the presence of both values packed by ReportDeath, the
  // handle and the direction, is checked here.
  if (count < 2) return SVC_BAD_ARGUMENT;
  return SvcRaiseEvent(0x3000F, arguments);
}

// The first marking only: handlers, then support event 0x3000F. Counting
// and reporting are apart so that a marking queued as a work item counts at
// once and reports later, and a release meanwhile still reports just once.
void ReportDeath(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return;
  uint32_t none = 0;
  // deathReported goes from 0 to 1 to 2: unreported, being reported, goneWork stored. The exchange
  // lets exactly one thread through; a later marking finds 1 or 2 and only gives its pin back.
  if (__atomic_compare_exchange_n(&con->deathReported, &none, 1, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST)) {
    for (_tagSYSCONHANDLER& h : con->handlers) {
      if (h.function == nullptr) continue;
      // A handler tied to an instance runs only while that instance does; instance 0 is not
      // checked. Handlers run on this thread while deathReported is still 1, so one must not call
      // PrvFreeConnection for this connection, which would wait for the 1 to change.
      if (h.instance == 0 || SvcIsInstanceRunningByResource(h.instance))
        h.function(conn, 1, &h.context);
    }
    _tagVariant data[2] = {PrvHandleVariant(conn), {}};
    data[1].type = VARIANT_U32;
    data[1].value.u32 = (con->flags & SYS_CON_INCOMING) ? 0 : 1;
    uint64_t work = 0;
    SvcSubmitWork(GoneWork, "Conn: Connection gone event", conn, 2, data, &work);
    // goneWork is stored before the 2, so PrvFreeConnection, which spins while it reads 1, finds
    // the work item to wait for.
    __atomic_store_n(&con->goneWork, work, __ATOMIC_SEQ_CST);
    __atomic_store_n(&con->deathReported, 2, __ATOMIC_SEQ_CST);
  }
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
}

// Counts the marking; 0 for a bad handle.
bool CountDeath(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return false;
  SvcAtomicInc(&con->deadCount);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return true;
}

void MarkDead(uint64_t conn) {
  if (CountDeath(conn)) ReportDeath(conn);
}

// Second half of SvcMarkConnectionDead, which has already counted the marking. If the connection
// was freed meanwhile, ReportDeath finds no record and does nothing.
uint32_t ShutdownWork(uint64_t, uint32_t, _tagVariant* arguments) {
  ReportDeath(PrvVariantHandle(arguments[0]));
  return SVC_OK;
}

// Sends CONNECT HUP and waits for the peer's ACK.
void SendHup(_tagSYSCON* con) {
  // Running work of the connection ends first; then the command lock keeps other commands off the
  // request buffer, which the HUP reuses.
  SvcWaitForWorkToComplete(&con->executionWork);
  SvcWaitForWorkToComplete(&con->ackWork);
  Msg(SESSION_PAK, "Ses: %h Sending HUP to remote conn %h on host (%s)", con->session,
      con->remoteHandle, con->peerHostName);
  SvcLockResource(con->commandLock);
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(con->requestSlot.buffer);
  std::memset(packet, 0, SYS_CMD_HEADER_LENGTH);
  packet->type = SYS_PKT_CONNECT_HUP;
  packet->commandLength = SYS_CMD_HEADER_LENGTH;
  // The result is not looked at: the release goes on whether or not the peer answered.
  PrvQueueAndWait(con, &con->requestSlot, 1, 0);
  SvcUnlockResource(con->commandLock);
}

// Runs the release on the calling thread. An outgoing connection sends its HUP, leaves its session
// and is freed; an incoming one is only flagged and marked dead, and its record stays until
// PrvFreeConnection is called for it.
uint32_t ReleaseNow(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  SvcLockResource(con->mutex);
  // Test and set happen under one hold of the mutex, so of two releases at once only one goes on;
  // the other returns SVC_OK without waiting for it.
  const bool again = (con->flags & SYS_CON_SHUTDOWN) != 0;
  con->flags |= SYS_CON_SHUTDOWN;
  SvcUnlockResource(con->mutex);
  if (again) {
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
    return SVC_OK;
  }
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  MarkDead(conn);
  // Looked up anew, because no pin was held across MarkDead and another thread may have freed the
  // record.
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  if (con->flags & SYS_CON_INCOMING) {
    Msg(CONNECTION, "Conn: %h Shutdown connection to %a (%s) with purpose %s", conn,
        &con->peerAddress, con->peerHostName, con->purpose);
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
    return SVC_OK;
  }
  Msg(CONNECTION, "Conn: %h Releasing connection to %a (%s) with purpose %s", conn,
      &con->peerAddress, con->peerHostName, con->purpose);
  // Copied out because con may not be used after the put, and the session is released only then.
  const uint64_t session = con->session;
  // A HUP needs a peer to address, so without a session or a remote handle none is sent.
  if (session != 0 && con->remoteHandle != 0) SendHup(con);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  if (session != 0) SvcReleaseSession(conn, session);
  return PrvFreeConnection(conn);
}

uint32_t ReleaseWork(uint64_t, uint32_t, _tagVariant* arguments) {
  uint32_t status = ReleaseNow(PrvVariantHandle(arguments[0]));
  // Lowered after the release, so a count of 0 means the work is finished and not merely started.
  __atomic_sub_fetch(&g_pendingReleases, 1, __ATOMIC_SEQ_CST);
  return status;
}

}  // namespace

void PrvMarkConnectionDeadNow(uint64_t conn) { MarkDead(conn); }

// Takes the record down in stages: marks it dead, parts a proxy pair, lets the death report and
// its event finish, makes the handle not ready, waits for outstanding work and only then frees the
// slots and locks. Freeing any earlier would pull them away from work or handlers still using the
// connection.
uint32_t PrvFreeConnection(uint64_t conn) {
  MarkDead(conn);
  _tagSYSCON* pinned = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &pinned) == SVC_OK) {
    if (__atomic_load_n(&pinned->proxyPair, __ATOMIC_SEQ_CST)) SvcProxyDisconnect(conn);
    // Another thread may be queuing the raise right now.
    while (__atomic_load_n(&pinned->deathReported, __ATOMIC_SEQ_CST) == 1)
      std::this_thread::yield();
    // Swapped for 0 so that only one of two concurrent callers gets the work handle to wait on.
    // The pin goes back before the wait.
    uint64_t gone = __atomic_exchange_n(&pinned->goneWork, 0, __ATOMIC_SEQ_CST);
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &pinned);
    SvcWaitForWorkToComplete(&gone);
  }
  void* data = nullptr;
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_CONNECTION, conn, &data);
  if (status != SVC_OK) {
    Msg(SESSION, "Failed to release connection %h (%e)", conn, status);
    return status == SVC_HANDLE_NOT_READY ? SVC_CONNECTION_INVALID : status;
  }
  _tagSYSCON* con = static_cast<_tagSYSCON*>(data);
  SvcWaitForWorkToComplete(&con->executionWork);
  SvcWaitForWorkToComplete(&con->ackWork);
  FreeParts(con);
  return SvcReleaseResource(HANDLE_TYPE_CONNECTION, conn);
}

// No session is opened that could settle a revision or name a peer, so the revision is set here,
// and the purpose and host name stay "Unknown" from NewConnection.
uint32_t SvcAllocateLocalInstanceConnection(uint64_t* conn) {
  if (conn == nullptr) return SVC_BAD_ARGUMENT;
  uint32_t status = NewConnection(SYS_CON_LOCAL_INSTANCE, conn);
  if (status != SVC_OK) return status;
  _tagSYSCON* con = nullptr;
  SvcGetPointer(HANDLE_TYPE_CONNECTION, *conn, &con);
  con->connect.localInstance = 1;
  con->revision = SYS_API_REVISION;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, *conn, &con);
  return SVC_OK;
}

// Builds the record, opens a session for it, falls back to the legacy protocol where allowed,
// checks the revision and finally connects the proxy target. *conn stays 0 until all of that has
// worked, so a caller never gets the handle of a half-open connection.
uint32_t SvcAllocateConnection(const _tagSYSCONNECT* connect, const char* purpose, uint32_t flags,
                               uint64_t* conn) {
  if (connect == nullptr || conn == nullptr) return SVC_BAD_ARGUMENT;
  *conn = 0;
  if (connect->localInstance) return SvcAllocateLocalInstanceConnection(conn);
  uint32_t conFlags = 0;
  if (flags & SYS_ALLOC_COMPRESS) conFlags |= SYS_CON_COMPRESS;
  if (connect->targetKind) conFlags |= SYS_CON_PROXY;
  if (flags & SYS_ALLOC_FLAG2) conFlags |= SYS_CON_CALLER_FLAG;
  uint64_t handle = 0;
  uint32_t status = NewConnection(conFlags, &handle);
  if (status != SVC_OK) return status;
  _tagSYSCON* con = nullptr;
  SvcGetPointer(HANDLE_TYPE_CONNECTION, handle, &con);
  CopyText(con->purpose, purpose, sizeof(con->purpose));
  con->connect = *connect;
  con->peerAddress = connect->node;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, handle, &con);

  status = SvcAllocateClientSession(connect, handle);
  // The legacy protocol is tried after any failure when SYS_ALLOC_LEGACY is set, and without it
  // only after a socket error.
  if (status != SVC_OK && ((flags & SYS_ALLOC_LEGACY) || status == SVC_SOCKET_ERROR)) {
    Msg(CONNECTION, "Conn: Session to %a failed (%e), trying the legacy protocol", &connect->node,
        status);
    SvcGetPointer(HANDLE_TYPE_CONNECTION, handle, &con);
    status = PrvOpenLegacyConnection(con, connect);
    SvcPutPointer(HANDLE_TYPE_CONNECTION, handle, &con);
  }
  // Without SYS_ALLOC_LEGACY the connection must have ended up with one of two accepted revisions,
  // whichever protocol opened it; with the flag this test is skipped.
  if (status == SVC_OK && (flags & SYS_ALLOC_LEGACY) == 0) {
    SvcGetPointer(HANDLE_TYPE_CONNECTION, handle, &con);
    if (con->revision != SYS_API_REVISION && con->revision != SES_REVISION_OLD)
      status = SVC_BAD_REVISION;
    SvcPutPointer(HANDLE_TYPE_CONNECTION, handle, &con);
  }
  // The target is reached through the node, so this step has to wait until the connection to the
  // node stands.
  if (status == SVC_OK && (conFlags & SYS_CON_PROXY)) status = SvcProxyConnect(handle, connect);
  if (status != SVC_OK) {
    Msg(CONNECTION, "Conn: Failed to allocate connection to %a with purpose %s %e", &connect->node,
        purpose ? purpose : "", status);
    // Undoes whatever stage was reached: ReleaseNow sends a HUP and releases the session only if
    // there is one.
    ReleaseNow(handle);
    return status;
  }
  SvcGetPointer(HANDLE_TYPE_CONNECTION, handle, &con);
  Msg(CONNECTION, "Conn: %h Successfully allocated connection to %a (%s) with purpose %s", handle,
      &connect->node, con->peerHostName, con->purpose);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, handle, &con);
  *conn = handle;
  return SVC_OK;
}

uint32_t SvcAllocateConnectionByString(const char* text, const char* purpose, uint32_t,
                                       uint64_t* conn) {
  if (conn == nullptr) return SVC_BAD_ARGUMENT;
  *conn = 0;
  _tagSYSCONNECT connect;
  uint32_t status = SvcGetConnectFromString(text, &connect);
  if (status != SVC_OK) return status;
  return SvcAllocateConnection(&connect, purpose, 0, conn);
}

uint32_t PrvAllocateIncomingConnection(_tagSYSSES* ses, uint64_t* conn) {
  uint32_t status = NewConnection(SYS_CON_INCOMING, conn);
  if (status != SVC_OK) return status;
  _tagSYSCON* con = nullptr;
  SvcGetPointer(HANDLE_TYPE_CONNECTION, *conn, &con);
  con->peerAddress = ses->address;
  con->connect.node = ses->address;
  SvcLockResource(ses->mutex);
  status = PrvRegisterConnection(ses, con);
  SvcUnlockResource(ses->mutex);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, *conn, &con);
  if (status != SVC_OK) {
    // ReleaseNow would leave an incoming record in place, so it is freed directly.
    PrvFreeConnection(*conn);
    *conn = 0;
  }
  return status;
}

// Client side of the connect exchange: sends a CONNECT request from the request slot and expects
// the reply in the same slot. The command lock is held throughout, so no other command can use the
// buffer in between.
uint32_t PrvOpenConnection(_tagSYSSES* ses, _tagSYSCON* con) {
  SvcLockResource(con->commandLock);
  uint32_t status = SvcResizeIOBuffer(0, SYS_CONNECT_PACKET_LENGTH, &con->requestSlot.buffer);
  if (status == SVC_OK) {
    _tagSYSCONPKT* packet =
        reinterpret_cast<_tagSYSCONPKT*>(SvcIOBufferPacket(con->requestSlot.buffer));
    std::memset(packet, 0, SYS_CONNECT_PACKET_LENGTH);
    _tagSYSCMD_HDR* header = reinterpret_cast<_tagSYSCMD_HDR*>(packet);
    header->type = SYS_PKT_CONNECT_REQUEST;
    header->commandLength = SYS_CONNECT_PACKET_LENGTH;
    header->ccode = con->number;
    // Only the low 32 bits of the handle travel; PrvServerConnect puts the handle type back in the
    // upper half.
    packet->connection = static_cast<uint32_t>(con->handle);
    packet->number = con->number;
    packet->random = con->random;
    std::memcpy(packet->purpose, con->purpose, sizeof(packet->purpose));
    con->remoteHandle = 0;
    status = PrvQueueAndWait(con, &con->requestSlot, 1, 0);
  }
  if (status == SVC_OK) {
    _tagSYSCMD_HDR* reply = SvcIOBufferPacket(con->requestSlot.buffer);
    if (reply->type != SYS_PKT_CONNECT_REPLY) status = SVC_UNEXPECTED_PACKET;
  }
  if (status == SVC_OK) {
    CopyText(con->peerHostName, ses->peerHostName, sizeof(con->peerHostName));
    con->peerAddress = ses->address;
  }
  SvcUnlockResource(con->commandLock);
  return status;
}

// Server side of the exchange: the request already lies in the connection's request slot, is
// checked, and is overwritten with the reply. What is needed from it is therefore saved first.
uint32_t PrvServerConnect(uint64_t session, uint64_t conn) {
  _tagSYSSES* ses = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses);
  if (status != SVC_OK) return SVC_SESSION_INVALID;
  _tagSYSCON* con = nullptr;
  status = SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  if (status != SVC_OK) {
    Msg(CRITICAL, "Failed to get connection pointer in PrvServerConnect for connection %h (%e)",
        conn, status);
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    return status;
  }
  SvcLockResource(con->commandLock);
  _tagSYSCONPKT* packet =
      reinterpret_cast<_tagSYSCONPKT*>(SvcIOBufferPacket(con->requestSlot.buffer));
  _tagSYSCMD_HDR* header = reinterpret_cast<_tagSYSCMD_HDR*>(packet);
  uint64_t peer = 0;
  // Type and length are tested before any connect field is read, so the fields used below lie
  // within the stated length.
  if (header->type != SYS_PKT_CONNECT_REQUEST ||
      header->commandLength < SYS_CONNECT_PACKET_LENGTH) {
    status = SVC_NOT_INITIALISED;
  } else {
    // A low word of 0x12 becomes (HANDLE_TYPE_CONNECTION << 32) | 0x12, the client's full handle.
    // The type is widened to 64 bits before the shift, since a 32-bit value cannot be shifted by
    // 32.
    peer = (uint64_t(HANDLE_TYPE_CONNECTION) << 32) | packet->connection;
    con->remoteHandle = peer;
    // The client's number and random word replace those from NewConnection, so both ends hold the
    // same values.
    con->number = packet->number;
    con->random = packet->random;
    // This copy outlives the memset of the packet below. Being zeroed first, it is terminated as
    // long as the packet's field is under 32 bytes.
    char purpose[32] = {};
    std::memcpy(purpose, packet->purpose, sizeof(packet->purpose));
    CopyText(con->purpose, purpose, sizeof(con->purpose));
    std::memset(reinterpret_cast<uint8_t*>(packet) + 8, 0, SYS_CONNECT_PACKET_LENGTH - 8);
    header->type = SYS_PKT_CONNECT_REPLY;
    header->packetFlags = 0;
    header->commandLength = SYS_CONNECT_PACKET_LENGTH;
    packet->connection = static_cast<uint32_t>(con->handle);
    packet->number = con->number;
    std::memcpy(packet->purpose, purpose, sizeof(packet->purpose));
    CopyText(con->peerHostName, ses->peerHostName, sizeof(con->peerHostName));
    con->peerAddress = ses->address;
    status = PrvQueueAndWait(con, &con->requestSlot, 1, 0);
  }
  if (status != SVC_OK)
    Msg(CRITICAL, "Ses: %h [%20s:%-5d] Failed to issue connect for connection %h to %h (%e)",
        session, ses->peerHostName, ses->peerPort, conn, peer, status);
  SvcUnlockResource(con->commandLock);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  return status;
}

// Adds an outgoing connection to an existing session, without the legacy fallback and revision
// check of SvcAllocateConnection.
uint32_t PrvAllocateSessionConnection(uint64_t session, const char* purpose, uint64_t* conn) {
  _tagSYSSES* ses = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses);
  if (status != SVC_OK) return SVC_SESSION_INVALID;
  status = NewConnection(0, conn);
  _tagSYSCON* con = nullptr;
  if (status == SVC_OK) {
    SvcGetPointer(HANDLE_TYPE_CONNECTION, *conn, &con);
    CopyText(con->purpose, purpose, sizeof(con->purpose));
    con->peerAddress = ses->address;
    SvcLockResource(ses->mutex);
    status = PrvRegisterConnection(ses, con);
    SvcUnlockResource(ses->mutex);
    // Done outside the session mutex, so the wait for the peer's reply does not block others who
    // need it.
    if (status == SVC_OK) status = PrvOpenConnection(ses, con);
    SvcPutPointer(HANDLE_TYPE_CONNECTION, *conn, &con);
  }
  if (status == SVC_OK) {
    Msg(CONNECTION, "Conn: %h Successfully allocated remote connection to %a (%s) with purpose %s",
        *conn, &ses->address, ses->peerHostName, purpose);
  } else {
    Msg(CONNECTION, "Conn: Failed to allocate remote connection to session %h with purpose %s %e",
        session, purpose, status);
    // *conn is 0 when NewConnection itself failed, and then there is nothing to release.
    if (*conn) ReleaseNow(*conn);
    *conn = 0;
  }
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  return status;
}

uint32_t SvcReleaseConnectionDetached(uint64_t conn, uint64_t* work) {
  if (work) *work = 0;
  _tagSYSCON* con = nullptr;
  // This lookup is only a test, so that a bad handle is reported now and not from the work item.
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  _tagVariant arg = PrvHandleVariant(conn);
  // Raised before the submit: otherwise a quick ReleaseWork could lower it first and take it from
  // 0 to 0xFFFFFFFF.
  __atomic_add_fetch(&g_pendingReleases, 1, __ATOMIC_SEQ_CST);
  if (SvcSubmitWork(ReleaseWork, "Ses: Connection release work", 0, 1, &arg, work) == SVC_OK)
    return SVC_OK;
  __atomic_sub_fetch(&g_pendingReleases, 1, __ATOMIC_SEQ_CST);
  return ReleaseNow(conn);
}

uint32_t SvcReleaseConnection(uint64_t conn) { return SvcReleaseConnectionDetached(conn, nullptr); }

uint32_t SvcMarkConnectionDead(uint64_t conn) {
  // Counted at once, so later commands fail; handlers run in the work item.
  if (!CountDeath(conn)) return SVC_CONNECTION_INVALID;
  _tagVariant arg = PrvHandleVariant(conn);
  if (SvcSubmitWork(ShutdownWork, "Ses: Connection shutdown work", 0, 1, &arg, nullptr) != SVC_OK)
    ReportDeath(conn);
  return SVC_OK;
}

// A dead connection and a bad handle give the same code, so callers cannot tell them apart.
uint32_t SvcIsConnectionDead(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  uint32_t dead = con->deadCount;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return dead != 0 ? SVC_CONNECTION_INVALID : SVC_OK;
}

namespace {

// Pins the record around f and hands back f's status. The pointer must not be kept after f
// returns.
template <typename F>
uint32_t WithConnection(uint64_t conn, F f) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  uint32_t status = f(con);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return status;
}

// Pins the connection and then its session around f. Nothing f returns is used, so the status says
// only whether both were found; an f that can fail must record that itself, as in
// SvcGetRemoteHostAddresses.
template <typename F>
uint32_t WithSession(uint64_t conn, F f) {
  return WithConnection(conn, [&](_tagSYSCON* con) {
    const uint64_t session = con->session;
    _tagSYSSES* ses = nullptr;
    if (session == 0 || SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK)
      return uint32_t(SVC_SESSION_INVALID);
    f(ses);
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    return uint32_t(SVC_OK);
  });
}

}  // namespace

uint32_t SvcGetConnectionFlags(uint64_t conn, uint32_t* flags) {
  if (flags == nullptr) return SVC_BAD_ARGUMENT;
  return WithConnection(conn, [&](_tagSYSCON* con) {
    SvcLockResource(con->mutex);
    *flags = con->flags;
    SvcUnlockResource(con->mutex);
    return uint32_t(SVC_OK);
  });
}

uint32_t SvcGetApiRevision(uint64_t conn, uint32_t* revision) {
  if (revision == nullptr) return SVC_BAD_ARGUMENT;
  return WithConnection(conn, [&](_tagSYSCON* con) {
    *revision = con->revision;
    return uint32_t(SVC_OK);
  });
}

uint32_t SvcGetConnectionSession(uint64_t conn, uint64_t* session) {
  if (session == nullptr) return SVC_BAD_ARGUMENT;
  return WithConnection(conn, [&](_tagSYSCON* con) {
    *session = con->session;
    // Without a session *session is set to 0 and the call still fails.
    return uint32_t(con->session ? SVC_OK : SVC_BAD_ARGUMENT);
  });
}

uint32_t SvcGetConnectionSessionId(uint64_t conn, _tagGuid* id) {
  if (id == nullptr) return SVC_BAD_ARGUMENT;
  return WithSession(conn, [&](_tagSYSSES* ses) { *id = ses->sessionId; });
}

uint32_t SvcGetConnectionRemoteSessionId(uint64_t conn, _tagGuid* id) {
  if (id == nullptr) return SVC_BAD_ARGUMENT;
  return WithSession(conn, [&](_tagSYSSES* ses) { *id = ses->peerSessionId; });
}

uint32_t SvcGetRemoteNodeId(uint64_t conn, _tagGuid* id) {
  if (id == nullptr) return SVC_BAD_ARGUMENT;
  return WithSession(conn, [&](_tagSYSSES* ses) { *id = ses->peerNodeId; });
}

uint32_t SvcGetSessionRepairCountFromConn(uint64_t conn, uint32_t* count) {
  if (count == nullptr) return SVC_BAD_ARGUMENT;
  return WithSession(conn, [&](_tagSYSSES* ses) {
    *count = __atomic_load_n(&ses->repairCount, __ATOMIC_SEQ_CST);
  });
}

// The caller gets its own copy of the list, allocated with SvcAllocateMemory and the caller's to
// free. A session without addresses gives SVC_OK with a count of 0 and a null list.
uint32_t SvcGetRemoteHostAddresses(uint64_t conn, uint32_t* count, _tagSYSADR** addresses,
                                   uint32_t size, char* hostName) {
  if (count == nullptr || addresses == nullptr) return SVC_BAD_ARGUMENT;
  *count = 0;
  *addresses = nullptr;
  uint32_t status = SVC_OK;
  const uint32_t found = WithSession(conn, [&](_tagSYSSES* ses) {
    // A repair replaces the list under the mutex.
    SvcLockResource(ses->mutex);
    if (hostName && size) Utf8ncpy(hostName, ses->peerHostName, size);
    if (ses->peerAddressCount) {
      status = SvcAllocateMemory(ses->peerAddressCount * sizeof(_tagSYSADR), 0,
                                 "Ses: Remote address copy", reinterpret_cast<void**>(addresses));
      if (status == SVC_OK) {
        std::memcpy(*addresses, ses->peerAddresses, ses->peerAddressCount * sizeof(_tagSYSADR));
        *count = ses->peerAddressCount;
      }
    }
    SvcUnlockResource(ses->mutex);
  });
  return found != SVC_OK ? found : status;
}

// Takes the first free slot and copies the context into it. The same function can be registered
// twice and then holds two slots. ReportDeath runs through the list once, so a handler added after
// that is not called.
uint32_t SvcSetConnectionEventHandler(uint64_t conn, uint64_t instance,
                                      SVC_CONNECTION_EVENT function, const _tagVariant* context) {
  return WithConnection(conn, [&](_tagSYSCON* con) {
    uint32_t status = SVC_NO_HANDLER_SLOT;
    SvcLockResource(con->mutex);
    for (_tagSYSCONHANDLER& h : con->handlers) {
      if (h.function != nullptr) continue;
      h.function = function;
      h.instance = instance;
      h.context = context ? *context : _tagVariant{};
      status = SVC_OK;
      break;
    }
    SvcUnlockResource(con->mutex);
    return status;
  });
}

// Unless all is set, just the first match is emptied, so a function registered twice needs two
// calls. No match is not an error.
uint32_t SvcClearConnectionEventHandlerEx(uint64_t conn, uint32_t all,
                                          SVC_CONNECTION_EVENT function) {
  return WithConnection(conn, [&](_tagSYSCON* con) {
    SvcLockResource(con->mutex);
    for (_tagSYSCONHANDLER& h : con->handlers) {
      if (!all && h.function != function) continue;
      h = _tagSYSCONHANDLER{};
      if (!all) break;
    }
    SvcUnlockResource(con->mutex);
    return uint32_t(SVC_OK);
  });
}

uint32_t SvcClearConnectionEventHandler(uint64_t conn, SVC_CONNECTION_EVENT function) {
  return SvcClearConnectionEventHandlerEx(conn, 0, function);
}

// Used by the start-up step.
void PrvSeedConnectionNumbers() { g_connectionNumber = RandomWord(); }

void PrvWaitForConnectionReleases() {
  const uint32_t start = SvcGetTimeInMilliseconds();
  // Unsigned subtraction survives a wrap of the millisecond count: from 0xFFFFFF00 to 0x100 it
  // gives 512. After 30000 ms the wait ends even if releases are left.
  while (__atomic_load_n(&g_pendingReleases, __ATOMIC_SEQ_CST) != 0 &&
         SvcGetTimeInMilliseconds() - start < 30000)
    SvcPollingDispatch();
}

namespace {

uint32_t ReportLeft(uint32_t, uint64_t handle) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, handle, &con) != SVC_OK) return 0;
  Msg(RESOURCE,
      (con->flags & SYS_CON_INCOMING) ? "Conn: SERVER Connection %h to %s for %s not released"
                                      : "Conn: CLIENT Connection %h to %s for %s not released",
      handle, con->peerHostName, con->purpose);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, handle, &con);
  return 0;
}

}  // namespace

void PrvReleaseLeftConnections() {
  SvcEnumResources(HANDLE_TYPE_CONNECTION, ReportLeft);
  for (;;) {
    uint64_t handle = 0;
    if (SvcGetNextResource(HANDLE_TYPE_CONNECTION, &handle) != SVC_OK || handle == 0) break;
    // A release that leaves the record (incoming, or already under way) must
    // not bring the same handle back next time round.
    const uint32_t released = ReleaseNow(handle);
    // For an outgoing connection ReleaseNow has normally freed the record and this call fails; for
    // an incoming one this call does the freeing. The loop stops when both fail, as the next
    // search could bring the same handle back.
    const uint32_t freed = PrvFreeConnection(handle);
    if (released != SVC_OK && freed != SVC_OK) break;
  }
}
