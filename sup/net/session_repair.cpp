// Session repair: what the send and receive threads do when their socket
// fails. The client reconnects and both sides exchange their slot states;
// the server waits for the client, whose new socket a work item takes
// over. A session that moves no bytes between repairs is hung.
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/session.h"
#include "sup/net/socket.h"
#include "sup/osd/osd_socket.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

// Brings a session back after its socket has failed, or hands it to its release when that is not
// possible. The send and receive threads both enter through PrvRepairSession, and the send thread
// then parks until health reads Healthy or the session ends. On a client the receive thread
// reconnects; on a server it only times the wait, while a work item from PrvQueueServerRepair
// brings in the client's new socket. Neither side replaces the socket before the other thread has
// raised its waiting flag. A handshake and an exchange of slot states follow, in mirrored order on
// the two sides.
#define SES_FMT "Ses: %h [%20s:%-5d] "
#define SES_ARGS(s) (s)->handle, (s)->peerHostName, (s)->peerPort

namespace {

constexpr uint32_t kRoundPauseMs = 5000;
// The longest single wait: a waiter looks again after a second even if no wake-up reaches it.
constexpr uint32_t kCheckMs = 1000;
constexpr uint32_t kMinRepairSpacingSeconds = 10;
constexpr uint32_t kHalfInactivityLimitSeconds = 20;
constexpr uint32_t kFirstHungCap = 0x80000;
constexpr uint32_t kLowestCap = 1024;

// When set, it replaces the pause between client rounds. It is given only the milliseconds, not
// the session, whereas Pause watches for the session's end.
SVC_REPAIR_PAUSE g_pause = nullptr;
SVC_SEND_FAULT g_sendFault = nullptr;

// Health and the waiting flags are also read without the mutex, by waiters that poll them, so each
// access is atomic.
uint32_t Load(const uint32_t& value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
void Store(uint32_t& value, uint32_t v) { __atomic_store_n(&value, v, __ATOMIC_SEQ_CST); }

bool Ended(const _tagSYSSES* ses) { return PrvIsSessionEnded(ses) || Load(ses->stopping) != 0; }
// This and the next two conditions also hold once the session has ended, so that no wait outlasts
// it.
bool HealthyOrEnded(const _tagSYSSES* ses) {
  return Load(ses->health) == SES_HEALTHY || Ended(ses);
}
bool SendWaitingOrEnded(const _tagSYSSES* ses) { return Load(ses->sendWaiting) || Ended(ses); }
bool BothWaitingOrEnded(const _tagSYSSES* ses) {
  return (Load(ses->sendWaiting) && Load(ses->recvWaiting)) || Ended(ses);
}

// A pause that ends early when the session ends.
void Pause(const _tagSYSSES* ses, uint32_t ms) { PrvRepairWait(ses, ms, Ended); }

// Health Failed, and the socket out of use. The send thread only shuts it
// down: the receive thread may be blocked on it, and closes it itself.
void EnterFailed(_tagSYSSES* ses, bool fromSend) {
  if (ses->socket.open) OsdShutdownSocket(&ses->socket);
  // Health and the closing of the socket change under one lock, because Admit judges the session
  // by both.
  SvcLockResource(ses->mutex);
  Store(ses->health, SES_FAILED);
  if (!fromSend) SvcReleaseSocket(&ses->socket);
  SvcUnlockResource(ses->mutex);
}

// Without the wake-up, the client's receive thread or ServerRepair would notice the flag only at
// its next one-second check.
void SetWaiting(_tagSYSSES* ses, bool fromSend) {
  Store(fromSend ? ses->sendWaiting : ses->recvWaiting, 1);
  PrvWakeRepairWaiters();
}

// Waits until healthy (0, the flag cleared) or ended (66).
uint32_t WaitHealthy(_tagSYSSES* ses, bool fromSend) {
  for (;;) {
    // Testing health and lowering the flag must be one step. Admit sets Failed under the same
    // mutex; between two separate steps ServerRepair could still see the flag raised and replace
    // the socket while this thread goes back to using it.
    SvcLockResource(ses->mutex);
    if (Load(ses->health) == SES_HEALTHY && !Ended(ses)) {
      Store(fromSend ? ses->sendWaiting : ses->recvWaiting, 0);
      SvcUnlockResource(ses->mutex);
      return SVC_OK;
    }
    SvcUnlockResource(ses->mutex);
    if (Ended(ses)) return SVC_QUEUE_ABORTED;
    PrvRepairWait(ses, kCheckMs, HealthyOrEnded);
  }
}

// The send thread's part on both sides: it waits until the session is
// healthy (0) or ends (66).
uint32_t SendThreadWait(_tagSYSSES* ses) {
  Msg(SESSION, SES_FMT "Send thread entering server repair loop", SES_ARGS(ses));
  SetWaiting(ses, true);
  Msg(SESSION, SES_FMT "Send thread waiting for session to be flagged healthy", SES_ARGS(ses));
  return WaitHealthy(ses, true);
}

// Hands the session to its release and waits until it counts as ended.
uint32_t GiveUp(_tagSYSSES* ses) {
  Msg(SESSION, SES_FMT "Client repair failed, releasing session", SES_ARGS(ses));
  PrvQueueSessionRelease(ses->handle);
  while (!Ended(ses)) PrvRepairWait(ses, kCheckMs, Ended);
  return SVC_QUEUE_ABORTED;
}

// 0 while the session moves bytes; 66 once it was hung too often.
uint32_t HungCheck(_tagSYSSES* ses) {
  _tagSYSSESCONFIG* config = PrvSessionConfig();
  SvcLockResource(ses->mutex);
  // Progress is measured from one check to the next; the first has no
  // earlier totals to compare with.
  const bool hung = ses->hungChecked && ses->packetBytesSent == ses->hungBytesSent &&
                    ses->packetBytesReceived == ses->hungBytesReceived;
  ses->hungChecked = 1;
  // The handshake and SendAck raise bytesSent and not these totals, so their traffic does not pass
  // for progress.
  ses->hungBytesSent = ses->packetBytesSent;
  ses->hungBytesReceived = ses->packetBytesReceived;
  // Movement in one direction is enough: if the last check kept 4000 sent and 900 received, 4000
  // and 901 now set the count back to 0.
  if (!hung) {
    ses->hungCount = 0;
    SvcUnlockResource(ses->mutex);
    return SVC_OK;
  }
  Msg(SESSION_REP, SES_FMT "Hung session detected, repair count is %lu", SES_ARGS(ses),
      ses->repairCount);
  // Starting without a cap, the first hung check sets 524288 bytes, the next 262144, and so on
  // down to 1024 after nine halvings, where it stays.
  if (ses->sendCap == SYS_NO_SEND_CAP)
    ses->sendCap = kFirstHungCap;
  else if (ses->sendCap > kLowestCap)
    ses->sendCap /= 2;
  else
    Msg(SESSION_REP, SES_FMT "Socket send buffer size is already at its lowest setting",
        SES_ARGS(ses));
  // This reaches only the present socket; new ones get the cap in OneAddress on the client and in
  // ExchangeStates on the server.
  ses->socket.sendCap = ses->sendCap;
  Msg(SESSION_REP, SES_FMT "Adjusting max packet size to %lu bytes", SES_ARGS(ses), ses->sendCap);
  // Only hung checks in a row count: with a setting of 3 the third one ends the session. A setting
  // of 0 acts like 1, as the count is raised before the comparison.
  const bool limit = ++ses->hungCount >= config->hungSessionRetryAttempt;
  // Copied while locked, since the message is written after the mutex is released.
  const uint32_t repairs = ses->repairCount;
  SvcUnlockResource(ses->mutex);
  if (limit) {
    Msg(CRITICAL, SES_FMT "Terminating hung session, repaired %lu times with no progress",
        SES_ARGS(ses), repairs);
    PrvQueueSessionRelease(ses->handle);
    return SVC_QUEUE_ABORTED;
  }
  Pause(ses, config->hungSessionDelayPeriod);
  return SVC_OK;
}

// ---- client ----

void CloseSocket(_tagSYSSES* ses) {
  SvcLockResource(ses->mutex);
  SvcReleaseSocket(&ses->socket);
  SvcUnlockResource(ses->mutex);
}

uint32_t SendAck(_tagSYSSES* ses) {
  _tagSYSCMD_HDR ack = {};
  ack.type = SYS_PKT_ACK;
  ack.commandLength = SYS_CMD_HEADER_LENGTH;
  PrvTraceCommandPacket(SESSION_PAK, ses->handle, ses->peerHostName, ses->peerPort, 1, &ack);
  uint32_t length = sizeof(ack);
  const uint32_t status = SvcSendEx(&ses->socket, &length, &ack);
  ses->bytesSent += length;
  return status;
}

// The state exchange after a handshake: ours, theirs, applied.
uint32_t ExchangeStates(_tagSYSSES* ses, bool client) {
  const uint32_t mine = client ? SYS_PKT_SESSION_REPAIR_REQUEST : SYS_PKT_SESSION_REPAIR_REPLY;
  const uint32_t theirs = client ? SYS_PKT_SESSION_REPAIR_REPLY : SYS_PKT_SESSION_REPAIR_REQUEST;
  _tagSYSSESREPAIR* peer = nullptr;
  uint32_t status = SVC_OK;
  // The client sends first and the server receives first; if both began with the same step, they
  // would wait for each other.
  if (client) {
    status = PrvSendRepairState(ses, mine);
    if (status == SVC_OK) status = PrvReceiveRepairState(ses, theirs, &peer);
    if (status == SVC_OK) status = SendAck(ses);
  } else {
    status = PrvReceiveRepairState(ses, theirs, &peer);
    if (status == SVC_OK) status = PrvSendRepairState(ses, mine);
    // The reply may be lost with the socket. Waiting for the acknowledgement keeps the server from
    // applying the client's state when the client never received the server's.
    if (status == SVC_OK) {
      _tagSYSCMD_HDR ack;
      uint32_t got = sizeof(ack);
      status = SvcRecvEx(&ses->socket, 0, &got, &ack);
      ses->bytesReceived += got;
      if (status == SVC_OK) {
        PrvTraceCommandPacket(SESSION_PAK, ses->handle, ses->peerHostName, ses->peerPort, 0, &ack);
        if (ack.type != SYS_PKT_ACK) status = SVC_UNEXPECTED_PACKET;
      }
    }
    if (status == SVC_OK) {
      Msg(SESSION, SES_FMT "Re-setting max send cap of %lu bytes", SES_ARGS(ses), ses->sendCap);
      // The new socket came in as a newcomer's and does not carry this session's cap yet.
      ses->socket.sendCap = ses->sendCap;
    }
  }
  // The peer must speak for this session, not another one.
  if (status == SVC_OK && SvcCompareGuid(&peer->sessionId, &ses->peerSessionId) != 0)
    status = SVC_UNEXPECTED_PACKET;
  if (status == SVC_OK) status = PrvApplyRepairState(ses, peer);
  // The peer's state may have arrived before a later step failed, so it is released whatever the
  // status.
  if (peer) SvcReleaseMemory(peer);
  return status;
}

// One complete attempt, from a new socket to the applied states. A failure at any step closes the
// socket again, and the next address starts with a new one.
uint32_t OneAddress(_tagSYSSES* ses, const _tagSYSADR* address) {
  Msg(SESSION, SES_FMT "Repair being attempted for client session at address %a", SES_ARGS(ses),
      address);
  Msg(SESSION, SES_FMT "Allocating socket with max send cap of %lu", SES_ARGS(ses), ses->sendCap);
  SvcLockResource(ses->mutex);
  SvcReleaseSocket(&ses->socket);
  uint32_t status =
      SvcAllocateSocketEx(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, 0, ses->sendCap, &ses->socket);
  SvcUnlockResource(ses->mutex);
  // A stop that came before this socket was in place could not shut it down, so it is looked for
  // here, before the connect can block.
  if (status == SVC_OK && Ended(ses)) status = SVC_SESSION_INVALID;
  if (status == SVC_OK) status = SvcConnect(&ses->socket, address);
  if (status == SVC_OK) {
    _tagSYSADR local = {};
    SvcGetSocketAddress(&ses->socket, &local);
    Msg(SESSION, SES_FMT "Initiating repair from %a", SES_ARGS(ses), &local);
    // Health is still Failed at this point, so the connect packet carries the repair flag and the
    // server looks for the existing session.
    status = PrvClientHandshake(ses);
  }
  if (status == SVC_OK) status = ExchangeStates(ses, true);
  if (status != SVC_OK) {
    Msg(SESSION, SES_FMT "Client ip repair attempt failed to ip %a (%e) OsError: %lu",
        SES_ARGS(ses), address, status, ses->socket.lastError);
    CloseSocket(ses);
  }
  return status;
}

bool Listed(const std::vector<_tagSYSADR>& tried, const _tagSYSADR& address) {
  for (const _tagSYSADR& a : tried)
    if (SvcCompareAddress(&a, &address, 0) == 0) return true;
  return false;
}

// Tries the session's own address first, then those the peer reported, then the one its host name
// resolves to. They are copied under the mutex because each attempt's handshake may replace
// peerAddresses while the list is being worked through. With address A and a peer list of A and B,
// the order is A, B, then the named one if it is new.
uint32_t AllAddresses(_tagSYSSES* ses) {
  Msg(SESSION, SES_FMT "Repair being attempted for client session at all known addresses",
      SES_ARGS(ses));
  std::vector<_tagSYSADR> addresses;
  SvcLockResource(ses->mutex);
  addresses.push_back(ses->address);
  for (uint32_t i = 0; i < ses->peerAddressCount; ++i) {
    _tagSYSADR a = ses->peerAddresses[i];
    // The port is set before the duplicate test, so that entries are compared in the form in which
    // they would be tried.
    a.port = ses->address.port;
    if (!Listed(addresses, a)) addresses.push_back(a);
  }
  // A copy, so that the name lookup, which can take a while, runs without the mutex.
  char host[sizeof(ses->peerHostName)];
  std::memcpy(host, ses->peerHostName, sizeof(host));
  SvcUnlockResource(ses->mutex);
  _tagSYSADR named = {};
  if (SvcGetAddressFromString(host, &named) == SVC_OK) {
    named.port = ses->address.port;
    if (!Listed(addresses, named)) addresses.push_back(named);
  }
  uint32_t status = SVC_SESSION_INVALID;
  for (const _tagSYSADR& address : addresses) {
    if (Ended(ses)) return SVC_SESSION_INVALID;
    status = OneAddress(ses, &address);
    // A refusal concerns the session and not the address, so the remaining addresses are skipped
    // as well.
    if (status == SVC_OK || status == SVC_SESSION_REFUSED) return status;
    Msg(SESSION, SES_FMT "Client session repair attempt failed (%e)", SES_ARGS(ses), status);
  }
  return status;
}

// Pauses between rounds but not before the first: a setting of 3 gives up to three passes with two
// pauses, and 0 goes straight to GiveUp. The error is the one that started the repair and is used
// only in the message.
uint32_t ClientRepair(_tagSYSSES* ses, uint32_t error) {
  const uint32_t rounds = PrvSessionConfig()->maxClientSessionRepairAttempt;
  for (uint32_t round = 0; round < rounds && !Ended(ses); ++round) {
    if (round > 0) {
      if (g_pause)
        g_pause(kRoundPauseMs);
      else
        Pause(ses, kRoundPauseMs);
      if (Ended(ses)) break;
    }
    const uint32_t status = AllAddresses(ses);
    if (status == SVC_OK) {
      Msg(SESSION, SES_FMT "Client session recovered", SES_ARGS(ses));
      return SVC_OK;
    }
    if (status == SVC_SESSION_REFUSED) break;
  }
  Msg(SESSION, SES_FMT "Client session terminated (repair failed) with socket error (%e)",
      SES_ARGS(ses), error);
  return GiveUp(ses);
}

// Only the receive thread reconnects; the send thread parks, so the two never work on the socket
// at once.
uint32_t ClientWait(_tagSYSSES* ses, bool fromSend, uint32_t error) {
  EnterFailed(ses, fromSend);
  if (fromSend) {
    if (SendThreadWait(ses) == SVC_OK) return SVC_OK;
    Msg(SESSION, SES_FMT "Client session being released, send thread not waiting any longer",
        SES_ARGS(ses));
    return GiveUp(ses);
  }
  Msg(SESSION, SES_FMT "Receive thread entering server repair loop", SES_ARGS(ses));
  SetWaiting(ses, false);
  Msg(SESSION, SES_FMT "Receive thread now waiting for send thread to enter repair loop",
      SES_ARGS(ses));
  SvcLockResource(ses->mutex);
  // The send thread may be asleep with nothing to send and not know of the failure. The socket
  // must not be replaced until it has parked.
  PrvSignalSendThread(ses);
  SvcUnlockResource(ses->mutex);
  while (!SendWaitingOrEnded(ses)) PrvRepairWait(ses, kCheckMs, SendWaitingOrEnded);
  uint32_t status = SVC_QUEUE_ABORTED;
  if (Ended(ses)) {
    Msg(SESSION, SES_FMT "Server session being released, receive thread not waiting any longer",
        SES_ARGS(ses));
    // The result can be dropped, as status already holds the same code.
    GiveUp(ses);
  } else {
    Msg(SESSION, SES_FMT "Receive thread done waiting, send thread confirmed, repairing session",
        SES_ARGS(ses));
    status = ClientRepair(ses, error);
  }
  Store(ses->recvWaiting, 0);
  return status;
}

// ---- server ----

uint32_t ServerWait(_tagSYSSES* ses, bool fromSend, uint32_t error) {
  EnterFailed(ses, fromSend);
  if (fromSend) {
    if (SendThreadWait(ses) == SVC_OK) return SVC_OK;
    Msg(SESSION, SES_FMT "Server session being released, send thread not waiting any longer",
        SES_ARGS(ses));
    return SVC_QUEUE_ABORTED;
  }
  Msg(SESSION, SES_FMT "Receive thread entering server repair loop", SES_ARGS(ses));
  SetWaiting(ses, false);
  // The wait is timed from before its line is written.
  const uint32_t limitMs = PrvSessionConfig()->maxServerSessionRepairWait * 60000u;
  uint32_t start = SvcGetTimeInMilliseconds();
  Msg(SESSION, SES_FMT "Receive thread now waiting for session to be repaired by client",
      SES_ARGS(ses));
  SvcLockResource(ses->mutex);
  uint32_t seen = ses->repairCount;
  SvcUnlockResource(ses->mutex);
  for (;;) {
    SvcLockResource(ses->mutex);
    const bool healthy = Load(ses->health) == SES_HEALTHY && !Ended(ses);
    // Done under the same lock as the health test, for the reason given in WaitHealthy.
    if (healthy) Store(ses->recvWaiting, 0);
    const uint32_t repairs = ses->repairCount;
    SvcUnlockResource(ses->mutex);
    // The next repair may have begun before this thread woke: each one
    // counts, and the wait goes on for the next.
    for (; seen != repairs; ++seen) {
      // If seen is 2 and the count now reads 4, two recoveries are reported and seen ends at 4.
      Msg(SESSION, SES_FMT "Server session recovered after socket error (%e)", SES_ARGS(ses),
          error);
      // The limit applies to one outage: after a recovery the client has the full time again for
      // the next failure.
      start = SvcGetTimeInMilliseconds();
    }
    if (healthy) return SVC_OK;
    if (Ended(ses)) {
      Msg(SESSION, SES_FMT "Server session being released, receive thread not waiting any longer",
          SES_ARGS(ses));
      Store(ses->recvWaiting, 0);
      return SVC_QUEUE_ABORTED;
    }
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // present value of 0x10 give 32 ms.
    const uint32_t waited = SvcGetTimeInMilliseconds() - start;
    if (waited >= limitMs) break;
    const uint32_t left = limitMs - waited;
    // The last wait is cut to what is left: with 300 ms to go it lasts 300 ms, not a full second.
    PrvRepairWait(ses, left < kCheckMs ? left : kCheckMs, HealthyOrEnded);
  }
  Msg(SESSION,
      SES_FMT
      "Server session repair time has expired, releasing session due to no repair attempt by "
      "client",
      SES_ARGS(ses));
  Store(ses->recvWaiting, 0);
  PrvQueueSessionRelease(ses->handle);
  return SVC_QUEUE_ABORTED;
}

// Admission of a server repair: 0, or 3 for a duplicate or too frequent
// one. The attempt counter stays raised either way; the caller lowers it.
uint32_t Admit(_tagSYSSES* ses) {
  // The value before the increment tells whether another repair is at work: 0 for the first, 1 for
  // a second one beside it. Each lowers only its own increment in RepairWork, so the counter is
  // back at 0 when the last is done.
  if (__atomic_fetch_add(&ses->repairAttempts, 1, __ATOMIC_SEQ_CST) != 0) {
    Msg(SESSION, "Ses: %h Duplicate repair attempt rejected", ses->handle);
    return SVC_NOT_INITIALISED;
  }
  SvcLockResource(ses->mutex);
  uint32_t status = SVC_OK;
  // A socket its peer already closed has failed, though no thread saw it yet.
  const bool failed =
      Load(ses->health) == SES_FAILED || !ses->socket.open || OsdIsPeerClosed(&ses->socket);
  // The spacing holds back only repairs of a session that still seems to work; a failed one, or
  // one never repaired, is admitted at once.
  if (!failed && ses->lastRepairTime != 0) {
    // Half the inactivity timeout, in seconds. A timeout of 30000 gives 15, which is used as the
    // spacing; 60000 gives 30, which is over the limit of 20, so the spacing becomes 10.
    const uint32_t half = SvcGetGlobalDataEx()->inactivityTimeout / 2000;
    const uint32_t spacing = half <= kHalfInactivityLimitSeconds ? half : kMinRepairSpacingSeconds;
    if (SvcGetTime() - ses->lastRepairTime < spacing) {
      Msg(SESSION, "Ses: %h Too frequent repair attempt rejected", ses->handle);
      status = SVC_NOT_INITIALISED;
    }
  }
  // From here the threads must not go back to the old socket.
  if (status == SVC_OK) Store(ses->health, SES_FAILED);
  SvcUnlockResource(ses->mutex);
  return status;
}

uint32_t ServerRepair(_tagSYSSES* ses, _tagSYSSOCKET* fresh) {
  uint32_t status = Admit(ses);
  if (status != SVC_OK) return status;
  // Makes a receive thread blocked on the old socket fail and enter the repair path; otherwise the
  // loop below could wait for it in vain.
  if (ses->socket.open) OsdShutdownSocket(&ses->socket);
  Msg(SESSION, SES_FMT "Repair process waiting for send/recv threads to notice", SES_ARGS(ses));
  while (!BothWaitingOrEnded(ses)) {
    SvcLockResource(ses->mutex);
    // Repeated on each pass until the send thread has parked, in case it did not act on an earlier
    // signal.
    if (!Load(ses->sendWaiting)) PrvSignalSendThread(ses);
    SvcUnlockResource(ses->mutex);
    PrvRepairWait(ses, kCheckMs, BothWaitingOrEnded);
  }
  if (Ended(ses)) return SVC_SESSION_INVALID;
  Msg(SESSION,
      SES_FMT
      "Recv/send threads both blocked waiting for repair, proceeding with server session "
      "repair",
      SES_ARGS(ses));
  SvcLockResource(ses->mutex);
  SvcReleaseSocket(&ses->socket);
  ses->socket = *fresh;
  // The session now owns the socket. Marking the copy as not open keeps RepairWork's final release
  // from closing it; on the earlier returns that release does close it.
  fresh->open = 0;
  SvcUnlockResource(ses->mutex);
  // A stop from here on shuts the new socket down.
  if (Ended(ses)) OsdShutdownSocket(&ses->socket);
  Msg(SESSION, SES_FMT "Repair being attempted for server session", SES_ARGS(ses));
  // Finds the client's connect packet still unread, since the acceptance decision only peeked at
  // it.
  status = PrvServerHandshake(ses);
  if (status == SVC_OK) status = ExchangeStates(ses, false);
  if (status == SVC_OK) {
    SvcLockResource(ses->mutex);
    // Set only on success, so a failed repair does not make the next attempt count as too
    // frequent.
    ses->lastRepairTime = SvcGetTime();
    SvcUnlockResource(ses->mutex);
    Msg(SESSION, SES_FMT "Successfully repaired server sesion, now flagged as healthy",
        SES_ARGS(ses));
  } else {
    Msg(SESSION, SES_FMT "Failed to repair server session (%e)", SES_ARGS(ses), status);
    // The receive thread goes on waiting in ServerWait, so the client may try again until the time
    // limit runs out.
    CloseSocket(ses);
  }
  return status;
}

uint32_t RepairWork(uint64_t, uint32_t, _tagVariant* arguments) {
  const uint64_t session = PrvVariantHandle(arguments[0]);
  _tagSYSSOCKET* fresh = static_cast<_tagSYSSOCKET*>(arguments[1].value.ptr);
  _tagSYSSES* ses = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses);
  if (status != SVC_OK) {
    status = SVC_SESSION_INVALID;
  } else {
    status = ServerRepair(ses, fresh);
    // Lowered after a rejection too, because Admit leaves its increment in place.
    __atomic_fetch_sub(&ses->repairAttempts, 1, __ATOMIC_SEQ_CST);
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  }
  SvcReleaseSocket(fresh);
  SvcReleaseMemory(fresh);
  return status;
}

}  // namespace

void PrvSetClientRepairPause(SVC_REPAIR_PAUSE pause) { g_pause = pause; }
void PrvSetSessionSendFault(SVC_SEND_FAULT fault) { g_sendFault = fault; }
uint32_t PrvSessionSendFault(const _tagSYSSES* ses, const _tagSYSCMD_HDR* packet) {
  // Read once, so that the test and the call use the same pointer even if it is replaced in
  // between.
  SVC_SEND_FAULT fault = g_sendFault;
  return fault ? fault(ses, packet) : SVC_OK;
}

// Does not tell whether the condition was met or the time ran out; callers that need to know test
// it again.
void PrvRepairWait(const _tagSYSSES* ses, uint32_t ms, PRV_WAIT_DONE done) {
  platform::WaitForTick(SvcGetTimeInMilliseconds() + ms, [&] { return done(ses); });
}

void PrvWakeRepairWaiters() { platform::WakeTickWaiters(); }

void PrvSignalSendThread(_tagSYSSES* ses) {
  if (!Load(ses->stopping)) SvcSignalServiceThread(&ses->sendThread);
}

// SVC_OK sends the calling thread back to work on the repaired socket; other codes mean that the
// session is ending. Both threads report the same failure, so the hung check runs for the send
// thread only and counts it once.
uint32_t PrvRepairSession(_tagSYSSES* ses, bool fromSend, uint32_t error) {
  if (fromSend) {
    const uint32_t status = HungCheck(ses);
    if (status != SVC_OK) return status;
  }
  if (ses->type == SES_TYPE_CLIENT) return ClientWait(ses, fromSend, error);
  // Only the receive thread acts on a wait of 0; the send thread still parks in ServerWait until
  // the session counts as ended.
  if (!fromSend && PrvSessionConfig()->maxServerSessionRepairWait == 0) {
    // No wait allowed: the session goes now, as a lost socket ended it before.
    EnterFailed(ses, false);
    Msg(SESSION,
        SES_FMT
        "Server session repair time has expired, releasing session due to no repair attempt by "
        "client",
        SES_ARGS(ses));
    PrvQueueSessionRelease(ses->handle);
    return SVC_QUEUE_ABORTED;
  }
  return ServerWait(ses, fromSend, error);
}

// The work item runs later, when the caller's socket variable may be gone, so it gets its own
// copy. After SVC_OK the item owns the socket and the caller must not close it; after a failure
// the socket is still the caller's.
uint32_t PrvQueueServerRepair(uint64_t session, const _tagSYSSOCKET* socket) {
  _tagSYSSOCKET* copy = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(*copy), 0, "Ses: Repair socket copy",
                                      reinterpret_cast<void**>(&copy));
  if (status != SVC_OK) return status;
  *copy = *socket;
  // Passes the handle and not a pointer, so that a session released before the item runs is
  // noticed by SvcGetPointer.
  _tagVariant args[2] = {PrvHandleVariant(session), {}};
  args[1].type = VARIANT_PTR_OBJECT;
  args[1].value.ptr = copy;
  status = SvcSubmitWork(RepairWork, "Ses: Repair session thread", 0, 2, args, nullptr);
  // Frees only the memory of the copy; closing the socket here would take it from the caller.
  if (status != SVC_OK) SvcReleaseMemory(copy);
  return status;
}
