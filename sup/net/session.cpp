// Session records: finding or making client sessions, making server
// sessions, registering connections, and releasing sessions.
#include "sup/net/session.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/core/qword.h"
#include "sup/core/resource_lock.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/net/master_socket.h"
#include "sup/net/peer_access.h"
#include "sup/net/session_calls.h"
#include "sup/net/socket.h"
#include "sup/text/formatter.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/thread/timer_service.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

// SES_FMT opens with three conversions and SES_ARGS supplies exactly those, so the two go together
// and further arguments follow SES_ARGS. The argument is evaluated three times.
#define SES_FMT "Ses: %h [%20s:%-5d] "
#define SES_ARGS(s) (s)->handle, (s)->peerHostName, (s)->peerPort

namespace {

constexpr uint32_t kAttemptPauseMs = 5000;
constexpr uint32_t kReleaseTimerMs = 60000;
constexpr uint32_t kReleaseWaitMs = 30000;  // as the Connection Manager waits for its own

// Filled by position, so the values must keep the order of the fields in _tagSYSSESCONFIG.
_tagSYSSESCONFIG g_config = {0, 10800000, 5, 360, 30, 5, 30, 15000, 3, 1500};

// Sessions by handle; the lock is held only to read or change the list.
std::mutex g_listLock;
std::vector<uint64_t> g_sessions;
// Serialises finding-or-making client sessions, so that two threads asking
// for one address share a session; never taken by the accepting side.
std::mutex g_clientLock;
uint32_t g_sessionCounter = 0;
uint32_t g_shuttingDown = 0;
uint64_t g_releaseTimer = 0;
uint64_t g_eventHandler = 0;

// False once shutdown has begun: its sweep has taken the list, so the
// caller frees the session itself.
bool AddSession(uint64_t handle) {
  std::lock_guard<std::mutex> guard(g_listLock);
  if (__atomic_load_n(&g_shuttingDown, __ATOMIC_SEQ_CST)) return false;
  g_sessions.push_back(handle);
  return true;
}

// Sets the flag under the lock that AddSession tests it under. A session is therefore either in
// the list before a following sweep copies it, or refused; none can slip in between.
void BeginShutdown() {
  std::lock_guard<std::mutex> guard(g_listLock);
  __atomic_store_n(&g_shuttingDown, 1, __ATOMIC_SEQ_CST);
}

void RemoveSession(uint64_t handle) {
  std::lock_guard<std::mutex> guard(g_listLock);
  for (size_t i = 0; i < g_sessions.size(); ++i) {
    if (g_sessions[i] == handle) {
      g_sessions.erase(g_sessions.begin() + static_cast<long>(i));
      break;
    }
  }
}

// Whether the handle still names a session, released or not.
bool SessionLives(uint64_t handle) {
  _tagSYSSES* ses = nullptr;
  const uint32_t status = SvcGetPointer(HANDLE_TYPE_SESSION, handle, &ses);
  if (status == SVC_OK) SvcPutPointer(HANDLE_TYPE_SESSION, handle, &ses);
  // A not-ready handle counts as alive, because a release makes the handle not ready before it
  // frees the record.
  return status == SVC_OK || status == SVC_HANDLE_NOT_READY;
}

// Returns a copy, so callers can release sessions, which takes the list lock again, while they
// loop. A handle in the copy may have died since and must be looked up before use.
std::vector<uint64_t> Sessions() {
  std::lock_guard<std::mutex> guard(g_listLock);
  return g_sessions;
}

// A new record behind a not-ready handle.
uint32_t NewSession(const char* description, uint32_t type, uint64_t* handle, _tagSYSSES** out) {
  _tagGuid id;
  SvcNewGuidEx(0x1006, __atomic_add_fetch(&g_sessionCounter, 1, __ATOMIC_SEQ_CST), &id);
  // A repair hands the session to whoever presents this id: its random
  // words come from the kernel, not the seeded generator peers see.
  id.word[1] = PrvSecretWord();
  id.word[2] = PrvSecretWord();
  char server[64];
  if (description == nullptr) {
    Txtsnprintf(server, sizeof(server), "Session - %g", &id);
    description = server;
  }
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_SESSION, sizeof(_tagSYSSES), description, handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSSES* ses = static_cast<_tagSYSSES*>(data);
  ses->handle = *handle;
  ses->type = type;
  ses->mode = SvcGetGlobalDataEx()->sessionMode;
  ses->sendCap = SvcGetGlobalDataEx()->socketSendCap;
  ses->socket.socket = SYS_NO_SOCKET;
  std::strcpy(ses->peerHostName, "Unknown");
  ses->sessionId = id;
  *out = ses;
  return SVC_OK;
}

// Frees what the record holds; the handle must be not ready (or never made
// ready).
void FreeSession(_tagSYSSES* ses) {
  // The threads stop first, since they work with the socket and buffers released below. The event
  // and the handle come last because both still read the record.
  PrvStopSessionThreads(ses);
  if (ses->socket.open) SvcReleaseSocket(&ses->socket);
  PrvReleaseSlot(&ses->recvSlot);
  if (ses->slots) SvcReleaseMemory(ses->slots);
  if (ses->peerAddresses) SvcReleaseMemory(ses->peerAddresses);
  ses->slots = nullptr;
  ses->peerAddresses = nullptr;
  SvcReleaseResourceLock(ses->mutex);
  ses->mutex = 0;
  PrvRaiseSessionEvent(ses, 0x1001F);
  SvcReleaseResource(HANDLE_TYPE_SESSION, ses->handle);
}

void TraceFacts(_tagSYSSES* ses) {
  Msg(SESSION, SES_FMT "Session established", SES_ARGS(ses));
  Msg(SESSION, SES_FMT "Remote host name: %s", SES_ARGS(ses), ses->peerHostName);
  Msg(SESSION, SES_FMT "Connected address: %a", SES_ARGS(ses), &ses->address);
  Msg(SESSION, SES_FMT "Local session id: %g", SES_ARGS(ses), &ses->sessionId);
  Msg(SESSION, SES_FMT "Remote session mode: %s", SES_ARGS(ses),
      SvcGetSessionModeString(ses->peerMode));
  Msg(SESSION, SES_FMT "Remote session id: %g", SES_ARGS(ses), &ses->peerSessionId);
  Msg(SESSION, SES_FMT "Remote node id: %g", SES_ARGS(ses), &ses->peerNodeId);
  Msg(SESSION, SES_FMT "Remote IP list:", SES_ARGS(ses));
  for (uint32_t i = 0; i < ses->peerAddressCount; ++i)
    Msg(SESSION, SES_FMT "Ses:    %a", SES_ARGS(ses), &ses->peerAddresses[i]);
}

// Makes and connects a client session; *out is pinned once it is usable.
uint32_t MakeClientSession(const _tagSYSCONNECT* connect, uint64_t* out) {
  char text[64];
  SvcGetStringFromAddressEx(&connect->node, 1, sizeof(text), text);
  char description[96];
  std::snprintf(description, sizeof(description), "%s - Session", text);
  uint32_t status = SVC_OK;
  // The setting counts repeats only: a value of 3 allows four attempts. Each attempt builds a
  // fresh record and frees it on failure, so nothing of a broken handshake reaches the next one.
  const uint32_t attempts = 1 + g_config.sessionConnectRetry;
  for (uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    if (__atomic_load_n(&g_shuttingDown, __ATOMIC_SEQ_CST)) return SVC_SESSION_REFUSED;
    uint64_t handle = 0;
    _tagSYSSES* ses = nullptr;
    status = NewSession(description, SES_TYPE_CLIENT, &handle, &ses);
    if (status != SVC_OK) return status;
    std::snprintf(ses->peerHostName, sizeof(ses->peerHostName), "%s", text);
    ses->peerPort = connect->node.port;
    Msg(SESSION, SES_FMT "Initiating client session attempt %lu of %lu", SES_ARGS(ses), attempt,
        attempts);
    if (attempt > 1) SvcDelay(kAttemptPauseMs);
    status = SvcAllocateSocketEx(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, 0, ses->sendCap, &ses->socket);
    if (status == SVC_OK) status = SvcConnect(&ses->socket, &connect->node);
    if (status == SVC_OK) status = PrvClientHandshake(ses);
    if (status == SVC_OK) {
      ses->address = connect->node;
      status = PrvStartSessionThreads(ses);
    }
    // This can fail only when shutdown began during the connect. The session's threads already run
    // by then, and FreeSession stops them.
    if (status == SVC_OK && !AddSession(handle)) status = SVC_SESSION_REFUSED;
    if (status == SVC_OK) {
      TraceFacts(ses);
      Msg(SESSION, SES_FMT "Setting client session handle ready", SES_ARGS(ses));
      // The handle has been in the list since AddSession, but walkers skip it until this call
      // because its lookup fails. Everything a visitor may read has to be set before it.
      SvcSetResourceReady(HANDLE_TYPE_SESSION, handle);
      *out = handle;
      return SVC_OK;
    }
    FreeSession(ses);
    // A refusal or a wrong answer will not change on a retry.
    if (status == SVC_SESSION_REFUSED || status == SVC_VALIDATION_FAILED ||
        status == SVC_UNEXPECTED_PACKET)
      break;
  }
  return status;
}

struct ReuseSearch {
  const _tagSYSADR* address;
  uint64_t found;
};

// Accepts a live client session to a primary peer, and only if this node still has the mode the
// session was made in. The mode is copied into the record at creation, so a later change of mode
// keeps older sessions from being reused.
uint32_t FindReusable(_tagSYSSES* ses, void* context) {
  ReuseSearch* search = static_cast<ReuseSearch*>(context);
  if (ses->releasing || PrvIsSessionEnded(ses) || ses->type != SES_TYPE_CLIENT) return 0;
  if (ses->mode != SvcGetGlobalDataEx()->sessionMode || ses->peerMode != SES_MODE_PRIMARY) return 0;
  if (SvcCompareAddress(&ses->address, search->address, 0) != 0) return 0;
  search->found = ses->handle;
  return 1;
}

uint32_t ReleaseWork(uint64_t, uint32_t, _tagVariant* arguments) {
  return SvcReleaseSession(0, PrvVariantHandle(arguments[0]));
}

// Opening a connection on the session is the whole test; it is released again at once and carries
// no command from here.
uint32_t PingWork(uint64_t, uint32_t, _tagVariant* arguments) {
  uint64_t conn = 0;
  uint32_t status =
      PrvAllocateSessionConnection(PrvVariantHandle(arguments[0]), "Ses: Ping test", &conn);
  if (status == SVC_OK) SvcReleaseConnection(conn);
  return status;
}

// The new-address notification: this machine's addresses to the peer on a
// connection of its own.
uint32_t NewIpsWork(uint64_t, uint32_t, _tagVariant* arguments) {
  uint64_t conn = 0;
  uint32_t status =
      PrvAllocateSessionConnection(PrvVariantHandle(arguments[0]), "Ses: New ips", &conn);
  if (status != SVC_OK) return status;
  Msg(SESSION, "[%h] Notifying session of new ips for connection %h",
      PrvVariantHandle(arguments[0]), conn);
  status = SvcNotifyRemoteConnectionOfNewIps(conn);
  SvcReleaseConnection(conn);
  return status;
}

// An idleSince of 0 means the session has connections, so it does not expire. Handles are only
// collected here; the timer releases them after the walk, when the visit's pin is gone. Server
// sessions do not expire this way.
uint32_t ReleaseExpired(_tagSYSSES* ses, void* context) {
  std::vector<uint64_t>* expired = static_cast<std::vector<uint64_t>*>(context);
  if (ses->type == SES_TYPE_CLIENT && ses->idleSince != 0 &&
      SvcGetTime() - ses->idleSince >= g_config.maxSessionReuseTime)
    expired->push_back(ses->handle);
  return 0;
}

uint32_t ReleaseTimer(uint32_t, _tagVariant*) {
  std::vector<uint64_t> expired;
  PrvForEachSession(ReleaseExpired, &expired);
  for (uint64_t handle : expired) {
    Msg(SESSION, "%h Session time expired, releasing client session", handle);
    SvcReleaseSession(0, handle);
  }
  return 0;
}

uint32_t MarkAddressChanged(_tagSYSSES* ses, void*) {
  __atomic_store_n(&ses->addressChanged, 1, __ATOMIC_SEQ_CST);
  return 0;
}

void SessionEvent(uint32_t eventId, _tagVariant*, _tagVariant*) {
  if (eventId == SVC_EVENT_SYSTEM_SHUTDOWN) {
    // The flag goes up before the list is copied, so a session still in its handshake is not
    // missed: AddSession refuses it and its maker frees it.
    BeginShutdown();
    for (uint64_t handle : Sessions()) PrvQueueSessionRelease(handle);
  } else if (eventId == 0x40007) {
    PrvForEachSession(MarkAddressChanged, nullptr);
  }
}

void RemoveSlot(_tagSYSSES* ses, _tagSYSSESCMD* slot) {
  for (uint32_t i = 0; i < ses->slotCount; ++i) {
    if (ses->slots[i] != slot) continue;
    // Closes the gap and keeps the order of the rest: with four slots and i = 1, two pointers move
    // down. For the last slot nothing moves. The array keeps its size until the next registration
    // replaces it.
    std::memmove(&ses->slots[i], &ses->slots[i + 1],
                 (ses->slotCount - i - 1) * sizeof(ses->slots[0]));
    ses->slotCount--;
    return;
  }
}

// Takes the entry off the list and its slots out of the array; under the
// session mutex.
void Unlink(_tagSYSSES* ses, _tagSYSSESCONN* entry) {
  // p points at the link that leads to the entry, so removing the head needs no case of its own.
  // The entry itself stays allocated; the caller still reads it and then frees it.
  for (_tagSYSSESCONN** p = &ses->connections; *p; p = &(*p)->next) {
    if (*p != entry) continue;
    *p = entry->next;
    break;
  }
  _tagSYSCON* con = entry->pinned;
  // The slots live inside the connection record and the session's array only points at them. They
  // must be ended and out of the array before the connection may be freed.
  PrvSetSlotState(&con->requestSlot, SES_CMD_TERMINATE, SVC_SESSION_INVALID);
  PrvSetSlotState(&con->ackSlot, SES_CMD_TERMINATE, SVC_SESSION_INVALID);
  RemoveSlot(ses, &con->requestSlot);
  RemoveSlot(ses, &con->ackSlot);
  // Mirrors the counting in PrvRegisterConnection; the flag must not change while the connection
  // is registered, or the two counts drift apart.
  if (con->flags & SYS_CON_INCOMING) {
    ses->incomingCount--;
  } else {
    ses->outgoingCount--;
  }
}

uint32_t FreeIncomingWork(uint64_t, uint32_t, _tagVariant* arguments) {
  return PrvFreeConnection(PrvVariantHandle(arguments[0]));
}

// De-registers conn, or every connection when conn is 0. Under the mutex,
// which it gives up while waiting for incoming connections to be freed.
uint32_t Deregister(_tagSYSSES* ses, uint64_t conn) {
  if (conn == 0) {
    PrvSetSlotState(&ses->recvSlot, SES_CMD_TERMINATE, SVC_SESSION_INVALID);
    Msg(SESSION, SES_FMT "Releasing server connections", SES_ARGS(ses));
    // Holds two kinds of value: handles of queued work items and, marked by bit 63, connection
    // handles whose item could not be queued and which are freed directly below. Neither kind of
    // handle may use bit 63 itself.
    std::vector<uint64_t> work;
    for (_tagSYSSESCONN* entry = ses->connections; entry;) {
      _tagSYSSESCONN* next = entry->next;
      if (entry->pinned->flags & SYS_CON_INCOMING) {
        Unlink(ses, entry);
        _tagVariant arg = PrvHandleVariant(entry->connection);
        uint64_t item = 0;
        if (SvcSubmitWork(FreeIncomingWork, "Conn: Release connection work", 0, 1, &arg, &item) ==
            SVC_OK)
          work.push_back(item);
        else
          work.push_back(entry->connection | (1ull << 63));
        SvcReleaseMemory(entry);
      }
      entry = next;
    }
    uint32_t depth = 0;
    // This thread may hold the mutex more than once. All levels are given up together and depth
    // records how many to take back, since a single unlock could leave it held while the wait
    // below runs.
    SvcReWindResourceLockEx(ses->mutex, nullptr, &depth);
    for (uint64_t item : work) {
      if (item >> 63)
        PrvFreeConnection(item & ~(1ull << 63));
      else
        SvcWaitForWorkToComplete(&item);
    }
    SvcFastForwardResourceLockEx(ses->mutex, nullptr, depth);
  }
  // Releasing everything succeeds even with no connections; a single conn must be in the list, or
  // the result is SVC_NOT_FOUND. The walk starts again from the head because the list may have
  // changed while the mutex was given up.
  bool found = conn == 0;
  for (_tagSYSSESCONN* entry = ses->connections; entry;) {
    _tagSYSSESCONN* next = entry->next;
    if (conn == 0 || entry->connection == conn) {
      found = true;
      Msg(SESSION, SES_FMT "De-registering client connection %h %s", SES_ARGS(ses),
          entry->connection, entry->pinned->purpose);
      if (conn == 0)
        Msg(SESSION, SES_FMT "Un-released client session detected %h", SES_ARGS(ses),
            entry->connection);
      Unlink(ses, entry);
      // The connection outlives its registration here, so it must stop naming the session.
      // SvcProxyDisconnect, for one, tests this field before it looks the session up.
      entry->pinned->session = 0;
      // Queued: its handlers must not run under this session's mutex.
      SvcMarkConnectionDead(entry->connection);
      SvcReleaseMemory(entry);
    }
    entry = next;
  }
  // Only the first moment of idleness is recorded, so de-registering again on an idle session does
  // not extend its time. PrvRegisterConnection sets the field back to 0.
  if (ses->connections == nullptr && ses->idleSince == 0) {
    Msg(SESSION, SES_FMT "Keeping session around for %lu seconds", SES_ARGS(ses),
        g_config.maxSessionReuseTime);
    ses->idleSince = SvcGetTime();
  }
  return found ? SVC_OK : SVC_NOT_FOUND;
}

}  // namespace

// Hands out the live settings, not a copy: a change applies to the next read, and no lock guards
// it.
_tagSYSSESCONFIG* PrvSessionConfig() { return &g_config; }

uint32_t SvcGetSessionMode(uint32_t* mode) {
  if (mode == nullptr) return SVC_BAD_ARGUMENT;
  *mode = SvcGetGlobalDataEx()->sessionMode;
  return SVC_OK;
}

const char* SvcGetSessionModeString(uint32_t mode) {
  switch (mode) {
    case SES_MODE_PRIMARY:
      return "Primary";
    case SES_MODE_SECONDARY:
      return "Secondary";
    case SES_MODE_STANDALONE:
      return "Standalone";
    default:
      return "Unknown";
  }
}

const char* SvcGetSessionTypeString(uint32_t type) {
  return type == SES_TYPE_SERVER ? "Server" : type == SES_TYPE_CLIENT ? "Client" : "Unknown";
}

const char* SvcGetSessionHealthStateString(uint32_t state) {
  return state == SES_HEALTHY ? "Healthy" : state == SES_FAILED ? "Failed" : "Unknown";
}

// Works on a copy of the list, skips handles that are not ready and pins each session only during
// its visit. A visitor that wants to keep a session must store the handle. The session mutex is
// not taken, so visitors read fields that may be changing.
void PrvForEachSession(PRV_SESSION_VISIT visit, void* context) {
  for (uint64_t handle : Sessions()) {
    _tagSYSSES* ses = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_SESSION, handle, &ses) != SVC_OK) continue;
    uint32_t stop = visit(ses, context);
    SvcPutPointer(HANDLE_TYPE_SESSION, handle, &ses);
    if (stop) break;
  }
}

// Call it under the session mutex and use the entry only while holding it, because Deregister
// frees entries under that mutex.
_tagSYSSESCONN* PrvFindSessionConnection(_tagSYSSES* ses, uint64_t conn) {
  for (_tagSYSSESCONN* entry = ses->connections; entry; entry = entry->next)
    if (entry->connection == conn) return entry;
  return nullptr;
}

uint32_t PrvRegisterConnection(_tagSYSSES* ses, _tagSYSCON* con) {
  // The caller holds the session mutex, under which SvcReleaseSession sets this flag. A connection
  // is thus either registered in time to be taken down by the release, or refused here.
  if (ses->releasing) return SVC_SESSION_INVALID;
  _tagSYSSESCONN* entry = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(*entry), 0, "Ses: Registered connection entry",
                                      reinterpret_cast<void**>(&entry));
  if (status != SVC_OK) return status;
  _tagSYSSESCMD** slots = nullptr;
  // Each connection brings two slots, so four slots become six. Both allocations are made before
  // the session is touched, so a failure leaves it as it was.
  status = SvcAllocateMemory((ses->slotCount + 2) * sizeof(*slots), 0, "Ses: Send command array",
                             reinterpret_cast<void**>(&slots));
  if (status != SVC_OK) {
    SvcReleaseMemory(entry);
    return status;
  }
  if (ses->slotCount) std::memcpy(slots, ses->slots, ses->slotCount * sizeof(*slots));
  if (ses->slots) SvcReleaseMemory(ses->slots);
  ses->slots = slots;
  Msg(SESSION, SES_FMT "Registering connection %h %s", SES_ARGS(ses), con->handle, con->purpose);
  entry->connection = con->handle;
  entry->pinned = con;
  entry->next = ses->connections;
  ses->connections = entry;
  con->revision = ses->peerRevision;
  con->session = ses->handle;
  ses->slots[ses->slotCount++] = &con->requestSlot;
  ses->slots[ses->slotCount++] = &con->ackSlot;
  Msg(SESSION_CMD, SES_FMT "Ses: Added command ptr %p current count is %lu", SES_ARGS(ses),
      &con->requestSlot, ses->slotCount);
  if (con->flags & SYS_CON_INCOMING)
    ses->incomingCount++;
  else
    ses->outgoingCount++;
  // Ends the idle period, so the release timer leaves the session alone.
  ses->idleSince = 0;
  return SVC_OK;
}

uint32_t SvcAllocateClientSession(const _tagSYSCONNECT* connect, uint64_t conn) {
  if (connect == nullptr) return SVC_BAD_ARGUMENT;
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  uint64_t session = 0;
  uint32_t status = SVC_OK;
  {
    // Covers the search, the connect attempts and the registration. A second caller for the same
    // address therefore waits and finds the finished session instead of opening another.
    std::lock_guard<std::mutex> guard(g_clientLock);
    ReuseSearch search = {&connect->node, 0};
    PrvForEachSession(FindReusable, &search);
    session = search.found;
    if (session == 0) status = MakeClientSession(connect, &session);
    _tagSYSSES* ses = nullptr;
    // The search has dropped its pin and a new session comes back as a bare handle, so the session
    // is pinned here. A release may have come first, which gives SVC_SESSION_INVALID.
    if (status == SVC_OK && SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK)
      status = SVC_SESSION_INVALID;
    if (status == SVC_OK) {
      SvcLockResource(ses->mutex);
      status = PrvRegisterConnection(ses, con);
      SvcUnlockResource(ses->mutex);
      SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    }
  }
  if (status == SVC_OK) {
    // Opening the connection happens outside g_clientLock, so this exchange does not hold up other
    // callers. The session is looked up anew because its pin was returned with the lock.
    _tagSYSSES* ses = nullptr;
    status =
        SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) == SVC_OK ? SVC_OK : SVC_SESSION_INVALID;
    if (status == SVC_OK) {
      status = PrvOpenConnection(ses, con);
      SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    }
    // Passing conn takes only this connection off the session. The session stays for reuse, and if
    // this was its last connection its idle time starts now.
    if (status != SVC_OK) SvcReleaseSession(conn, session);
  }
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return status;
}

// On SVC_OK the socket is untouched and stays with the caller. On a refusal the hang-up is sent
// first and the socket is then released here, so the caller must not release it again.
uint32_t PrvRefuseUnallowedPeer(const _tagSYSADR* address, _tagSYSSOCKET* socket) {
  if (PrvIsPeerAllowed(address)) return SVC_OK;
  Msg(CRITICAL, "Ses: Session request from %a refused: the address is not an allowed peer",
      address);
  PrvSendSessionHup(socket, 0);
  SvcReleaseSocket(socket);
  return SVC_SESSION_REFUSED;
}

uint32_t SvcAllocateServerSession(const _tagSYSADR* address, _tagSYSSOCKET* socket) {
  if (address == nullptr || socket == nullptr) return SVC_BAD_ARGUMENT;
  Msg(SESSION, "Ses: Incoming session request from: %a", address);
  uint32_t status = PrvRefuseUnallowedPeer(address, socket);
  if (status != SVC_OK) return status;
  // Three outcomes: SVC_OK ends here without a new session, SVC_NOT_FOUND goes on to make one, and
  // any other status closes the socket and is returned.
  status = PrvAcceptanceDecision(socket);
  if (status == SVC_OK) return SVC_OK;
  if (status != SVC_NOT_FOUND) {
    SvcReleaseSocket(socket);
    return status;
  }
  uint64_t handle = 0;
  _tagSYSSES* ses = nullptr;
  status = NewSession(nullptr, SES_TYPE_SERVER, &handle, &ses);
  if (status != SVC_OK) {
    SvcReleaseSocket(socket);
    return status;
  }
  // Ownership moves with the copy. Clearing the caller's open mark leaves the session's record as
  // the only one that will close the descriptor, which FreeSession does if a later step fails.
  ses->socket = *socket;
  socket->open = 0;
  ses->address = *address;
  ses->peerPort = address->port;
  Msg(SESSION, "Ses: %h Processing server session connect", handle);
  PrvWatchNewcomerSocket(&ses->socket);
  status = PrvServerHandshake(ses);
  // Done before the status is looked at, so that after a failed handshake too the socket is off
  // the watch list when FreeSession closes it.
  PrvForgetNewcomerSocket(&ses->socket);
  if (status != SVC_OK) {
    Msg(SESSION, "Ses: %h Failed to process session connect (%e)", handle, status);
  } else {
    Msg(SESSION, "Ses: %h Starting session threads", handle);
    status = PrvStartSessionThreads(ses);
    if (status != SVC_OK) Msg(SESSION, "Ses: %h Failed to initialize session (%e)", handle, status);
  }
  if (status == SVC_OK && !AddSession(handle)) status = SVC_SESSION_REFUSED;
  if (status != SVC_OK) {
    Msg(SESSION, "Ses: Failed to establish with error %e from %a", status, address);
    FreeSession(ses);
    return status;
  }
  TraceFacts(ses);
  Msg(SESSION, "Ses: %h Setting server session handle ready", handle);
  SvcSetResourceReady(HANDLE_TYPE_SESSION, handle);
  return SVC_OK;
}

// With a conn, takes that one connection off the session and returns. With 0 it takes the whole
// session down: flag, threads, connections, list entry, handle and record, in that order.
uint32_t SvcReleaseSession(uint64_t conn, uint64_t session) {
  _tagSYSSES* ses = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK) return SVC_SESSION_INVALID;
  SvcLockResource(ses->mutex);
  // Another thread is already taking the session down. This returns success without waiting for
  // it, so SVC_OK does not mean the record is gone; PrvDeinitSessions polls for that.
  if (conn == 0 && ses->releasing) {
    SvcUnlockResource(ses->mutex);
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    return SVC_OK;
  }
  if (conn == 0) {
    // From here on PrvRegisterConnection refuses, so no connection can join while the mutex is
    // given up below. The store is atomic because visitors read the flag without the mutex.
    __atomic_store_n(&ses->releasing, 1, __ATOMIC_SEQ_CST);
    PrvWakeRepairWaiters();
    // The threads go first (SESSION HUP to the peer), so that nothing
    // blocks on the socket while the connections are taken down.
    SvcUnlockResource(ses->mutex);
    PrvStopSessionThreads(ses);
    SvcLockResource(ses->mutex);
  }
  uint32_t status = Deregister(ses, conn);
  SvcUnlockResource(ses->mutex);
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  if (conn != 0) return status;

  Msg(SESSION, "Ses: %h Setting session handle not ready", session);
  // Off the list first, so that new walks no longer see the session. The pin was returned above,
  // and the record is reached again only through the pointer that the next call hands back.
  RemoveSession(session);
  void* data = nullptr;
  status = SvcSetResourceNotReady(HANDLE_TYPE_SESSION, session, &data);
  if (status != SVC_OK) return status == SVC_HANDLE_NOT_READY ? SVC_SESSION_INVALID : status;
  ses = static_cast<_tagSYSSES*>(data);
  Msg(SESSION, SES_FMT "Releasing session", SES_ARGS(ses));
  FreeSession(ses);
  return SVC_OK;
}

void PrvQueueSessionRelease(uint64_t session) {
  _tagVariant arg = PrvHandleVariant(session);
  if (SvcSubmitWork(ReleaseWork, "Ses: Release work", 0, 1, &arg, nullptr) != SVC_OK) {
    // Without the pool nobody else can do it; mark it so its users leave.
    _tagSYSSES* ses = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) == SVC_OK) {
      __atomic_store_n(&ses->releasing, 1, __ATOMIC_SEQ_CST);
      SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    }
  }
}

void PrvQueueSessionPing(uint64_t session) {
  _tagVariant arg = PrvHandleVariant(session);
  SvcSubmitWork(PingWork, "Ses: Ping timer", 0, 1, &arg, nullptr);
}

void PrvQueueSessionNewIps(uint64_t session) {
  _tagVariant arg = PrvHandleVariant(session);
  SvcSubmitWork(NewIpsWork, "Ses: New ip notification timer", 0, 1, &arg, nullptr);
}

// The address is copied while the session is pinned, so the caller keeps nothing that must be put
// back. On failure the output is left untouched.
uint32_t SvcGetSessionHostAddress(uint64_t session, _tagSYSADR* address) {
  if (address == nullptr) return SVC_BAD_ARGUMENT;
  _tagSYSSES* ses = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK) return SVC_SESSION_INVALID;
  *address = ses->address;
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  return SVC_OK;
}

namespace {

struct NodeCount {
  const _tagGuid* guid;
  uint32_t count;
};

// Counts client and server sessions alike, as long as the peer is a primary node with this node
// id. It returns 0 so that the walk goes through all sessions.
uint32_t CountNode(_tagSYSSES* ses, void* context) {
  NodeCount* c = static_cast<NodeCount*>(context);
  if (ses->peerMode == SES_MODE_PRIMARY && SvcCompareGuid(&ses->peerNodeId, c->guid) == 0)
    c->count++;
  return 0;
}

}  // namespace

uint32_t SvcGetPrimarySessionRemoteNodeGuidCount(const _tagGuid* guid) {
  if (guid == nullptr) return 0;
  NodeCount count = {guid, 0};
  PrvForEachSession(CountNode, &count);
  return count.count;
}

uint32_t PrvInitSessions() {
  std::random_device device;
  g_sessionCounter = device();
  // Lets sessions be added again after an earlier PrvDeinitSessions, which leaves the flag set.
  __atomic_store_n(&g_shuttingDown, 0, __ATOMIC_SEQ_CST);
  PrvSeedConnectCounter(device());
  uint32_t status = SvcAllocateTimer(ReleaseTimer, "Ses: Session release timer", kReleaseTimerMs, 0,
                                     nullptr, &g_releaseTimer);
  if (status == SVC_OK)
    status =
        SvcAllocateEventHandlerEx(SessionEvent, "Ses: Session event handler", SVC_EVENT_ANY_GROUP,
                                  SVC_EVENT_ANY_ID, 0, 0, nullptr, &g_eventHandler);
  // Undoes a partial start: PrvDeinitSessions skips a timer or handler whose handle is 0, and it
  // leaves the shutdown flag set.
  if (status != SVC_OK) PrvDeinitSessions();
  return status;
}

uint32_t PrvDeinitSessions() {
  BeginShutdown();
  // The handler and the timer go before the sweep, since both start releases of their own. Their
  // handles are then zeroed, so a second call does not release them twice.
  if (g_eventHandler) SvcReleaseEventHandler(g_eventHandler);
  if (g_releaseTimer) SvcReleaseTimer(g_releaseTimer);
  g_eventHandler = g_releaseTimer = 0;
  // One copy serves both loops, because SvcReleaseSession removes each handle from the list while
  // the wait below still needs it.
  const std::vector<uint64_t> sessions = Sessions();
  for (uint64_t handle : sessions) SvcReleaseSession(0, handle);
  // The shutdown event queued releases of its own; one still running uses
  // connection records that the Connection Manager frees next.
  const uint32_t start = SvcGetTimeInMilliseconds();
  // One limit covers all sessions, as start is taken once: if the first takes 20 of the 30
  // seconds, 10 are left for the others. The unsigned difference stays right when the millisecond
  // clock wraps. When time runs out the function still returns SVC_OK.
  for (uint64_t handle : sessions)
    while (SessionLives(handle) && SvcGetTimeInMilliseconds() - start < kReleaseWaitMs)
      SvcPollingDispatch();
  return SVC_OK;
}
