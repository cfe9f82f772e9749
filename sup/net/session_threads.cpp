// The send and receive threads of a session, and the work items the
// receive thread starts: request execution, acknowledgements, connection
// hang-ups.
#include <cstdio>
#include <cstring>

#include "sup/codec/compress_context.h"
#include "sup/codec/crc.h"
#include "sup/core/handle_table.h"
#include "sup/core/qword.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/command_compress.h"
#include "sup/net/connection_manager.h"
#include "sup/net/io_buffer.h"
#include "sup/net/proxy.h"
#include "sup/net/session.h"
#include "sup/net/socket.h"
#include "sup/osd/osd_socket.h"
#include "sup/service/service_registry.h"
#include "sup/thread/events.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

// Moves packets between a session's socket and its command slots with one thread for each
// direction. The send thread sends READY slots; the receive thread reads packets, stores their
// data in a connection's request slot or its own, and passes execution, acks and hang-ups to work
// items so that reading goes on. Both threads call PrvRepairSession when the socket fails and then
// resume. They share the session record: the mutex guards the slot and connection lists, each slot
// has its own lock, and recvRun, sendRunning and health are atomics used to start, stop and
// repair.
#define SES_FMT "Ses: %h [%20s:%-5d] "
#define SES_ARGS(s) (s)->handle, (s)->peerHostName, (s)->peerPort

namespace {

constexpr uint32_t kThreadStack = 0x20000;
// The longest time the send thread, after its hang-up went out, lets the receive thread end by
// itself.
constexpr uint32_t kStopWaitMs = 5000;

uint64_t ConnectionHandle(uint32_t low) {
  return low ? (uint64_t(HANDLE_TYPE_CONNECTION) << 32) | low : 0;
}

// One side asking is enough. Queue applies the same rule to the data checksum, so both checksums
// of a packet are on or off together.
bool Checksums(const _tagSYSSES* ses) {
  return ((PrvSessionConfig()->capabilities | ses->peerCapabilities) & SES_CAP_CHECKSUM) != 0;
}

// ---- send thread ----

// Sends one READY slot; under the session mutex and the slot lock.
uint32_t SendSlot(_tagSYSSES* ses, _tagSYSSESCMD* slot) {
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(slot->buffer);
  // An id is assigned at the first send and kept for a resend, because RepairSlot and the receiver
  // recognise a packet by it.
  if (slot->sequenceCounter == 0 && slot->sequenceTime == 0) {
    Msg(SESSION_PAK, SES_FMT "Assigning sequence id to packet", SES_ARGS(ses));
    // When the counter wraps to 0 at a time of 0, the pair would read as "no id"; one more step
    // avoids that value.
    do {
      ses->sendTime = static_cast<uint32_t>(SvcGetTime());
      ses->sendCounter++;
    } while (ses->sendCounter == 0 && ses->sendTime == 0);
    slot->sequenceCounter = packet->sequenceCounter = ses->sendCounter;
    slot->sequenceTime = packet->sequenceTime = ses->sendTime;
    // Taken once the sequence fields hold their final values. The receiver computes the same
    // 40-byte CRC in Header, and 0 tells it to skip the check.
    packet->headerChecksum = Checksums(ses) ? SvcCrc(packet, 40) : 0;
  }
  PrvTraceCommandPacket(SESSION_PAK, ses->handle, ses->peerHostName, ses->peerPort, 1, packet);
  // The offset is 0 for a first send. After a repair at 120 of 300 bytes, 180 are left.
  uint32_t length = slot->length - slot->offset;
  uint32_t status = PrvSessionSendFault(ses, packet);
  if (status == SVC_OK)
    status = SvcSendEx(&ses->socket, &length, reinterpret_cast<uint8_t*>(packet) + slot->offset);
  else
    length = 0;
  ses->bytesSent += length;
  ses->packetBytesSent += length;
  // Advances by what was really sent, on failure too. RepairSlot later replaces it with the peer's
  // own figure when the packet must go again.
  slot->offset += length;
  if (status != SVC_OK) {
    Msg(SESSION, SES_FMT "Send thread failed to send (%e:%lu)", SES_ARGS(ses), status,
        ses->socket.lastError);
    // SendPass picks READY slots alone, so this one rests until RepairSlot has decided whether and
    // from where to send it again.
    slot->state = SES_CMD_SEND_IN_PROGRESS;
    return status;
  }
  Msg(SESSION_PAK, SES_FMT "%h Sent %lu bytes in command %p", SES_ARGS(ses), slot->connection,
      length, slot);
  // Requests wait for a reply, replies and hang-ups for an ack, and an ack is finished once sent.
  // The reply can arrive before this line runs, but the slot lock held by SendPass makes the
  // receive thread wait, so its newer state is not overwritten.
  switch (slot->packetType) {
    case SYS_PKT_COMMAND_REQUEST:
    case SYS_PKT_CONNECT_REQUEST:
      slot->state = SES_CMD_AWAITING_REPLY;
      break;
    case SYS_PKT_COMMAND_REPLY:
    case SYS_PKT_CONNECT_REPLY:
    case SYS_PKT_CONNECT_HUP:
      slot->state = SES_CMD_AWAITING_ACK;
      break;
    default:
      slot->state = SES_CMD_PROCESSED;
      break;
  }
  SvcSignalEvent(slot->event);
  return SVC_OK;
}

uint32_t SendPass(_tagSYSSES* ses) {
  uint32_t status = SVC_OK;
  SvcLockResource(ses->mutex);
  // Slots that already have an id are resends and go first. New packets get higher ids, and if one
  // overtook a resend, the receiver would refuse the resend as out of order.
  for (int pass = 0; pass < 2 && status == SVC_OK; ++pass) {
    for (uint32_t i = 0; i < ses->slotCount && status == SVC_OK; ++i) {
      _tagSYSSESCMD* slot = ses->slots[i];
      SvcLockResource(slot->lock);
      const bool hasId = slot->sequenceCounter != 0 || slot->sequenceTime != 0;
      if (slot->state == SES_CMD_READY && hasId == (pass == 0)) status = SendSlot(ses, slot);
      SvcUnlockResource(slot->lock);
    }
  }
  SvcUnlockResource(ses->mutex);
  return status;
}

uint32_t SendThread(uint32_t, _tagVariant* arguments) {
  _tagSYSSES* ses = static_cast<_tagSYSSES*>(arguments[0].value.ptr);
  while (SvcWaitForService(&ses->sendThread) == SVC_OK) {
    // A pass can succeed while the receive thread has found the session broken, so the health is
    // looked at as well. Just a good pass on a session not marked failed goes straight back to
    // waiting.
    uint32_t status = SendPass(ses);
    if (status != SVC_OK) {
      Msg(SESSION_REP, SES_FMT "Send thread failed with error %e", SES_ARGS(ses), status);
    } else if (__atomic_load_n(&ses->health, __ATOMIC_SEQ_CST) == SES_FAILED) {
      Msg(SESSION, SES_FMT "Send thread noticed session is failed", SES_ARGS(ses));
    } else {
      continue;
    }
    if (PrvRepairSession(ses, true, status) != SVC_OK) {
      Msg(SESSION, SES_FMT "Send thread detected failed repair, exiting", SES_ARGS(ses));
      break;
    }
    Msg(SESSION, SES_FMT "Send thread completed repair, waiting on event again", SES_ARGS(ses));
    // Re-queued slots go out on the next pass.
    SvcSignalServiceThread(&ses->sendThread);
  }
  Msg(SESSION_THR, SES_FMT "Send thread terminating", SES_ARGS(ses));
  // The peer is told first. The receive thread then gets a bounded time to finish, and the wait is
  // skipped when the hang-up could not be sent.
  if (PrvSendSessionHup(&ses->socket, ses->handle) == SVC_OK) {
    const uint32_t start = SvcGetTimeInMilliseconds();
    while (ses->recvRun == 1 && ses->recvState != SES_RECV_TERMINATE &&
           SvcGetTimeInMilliseconds() - start < kStopWaitMs)
      SvcPollingDispatch();
  }
  // Cleared before the wake-up, because threads that wake test PrvIsSessionEnded, which reads this
  // flag.
  __atomic_store_n(&ses->sendRunning, 0, __ATOMIC_SEQ_CST);
  PrvWakeRepairWaiters();
  SvcTerminateServiceThread(&ses->sendThread);
  return 0;
}

// ---- work items of the receive thread ----

struct Pinned {
  _tagSYSSES* ses = nullptr;
  _tagSYSCON* con = nullptr;
  uint64_t session = 0;
  uint64_t conn = 0;
  // The connection goes before the session, so the session outlives it. A null pointer marks a pin
  // that was not obtained or has already been returned.
  ~Pinned() {
    if (con) SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
    if (ses) SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  }
};

// Work items receive handles and pin them here, since either object may have gone while the item
// was queued. If just the connection fails, the session stays pinned and the destructor returns
// it.
uint32_t PinBoth(Pinned& p, uint32_t count, _tagVariant* arguments) {
  p.session = PrvVariantHandle(arguments[0]);
  p.conn = count > 1 ? PrvVariantHandle(arguments[1]) : 0;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SESSION, p.session, &p.ses);
  if (status != SVC_OK) {
    p.ses = nullptr;
    Msg(SESSION,
        "Ses: %h Failed to get session ptr during command execution for connection %h (%e)",
        p.session, p.conn, status);
    return SVC_SESSION_INVALID;
  }
  status = SvcGetPointer(HANDLE_TYPE_CONNECTION, p.conn, &p.con);
  if (status != SVC_OK) {
    p.con = nullptr;
    Msg(SESSION,
        SES_FMT "Failed to get connection ptr during command execution for connection %h (%e)",
        SES_ARGS(p.ses), p.conn, status);
    return SVC_CONNECTION_INVALID;
  }
  return SVC_OK;
}

}  // namespace

// Builds the ack in the connection's ack slot, so the reply lying in the request slot stays
// intact, and waits until it has been sent. Then the request slot becomes PROCESSED, which lets
// the requester in PrvQueueAndWait go on. If the ack fails, the requester is left to its own
// timeout and session checks.
uint32_t PrvSendAck(_tagSYSSES* ses, _tagSYSCON* con) {
  Msg(SESSION_THR, SES_FMT "Sending ack command for connection %h", SES_ARGS(ses), con->handle);
  _tagSYSCMD_HDR* ack = SvcIOBufferPacket(con->ackSlot.buffer);
  std::memset(ack, 0, SYS_CMD_HEADER_LENGTH);
  ack->type = SYS_PKT_ACK;
  ack->commandLength = SYS_CMD_HEADER_LENGTH;
  // Flag 1 rules out compression, and timeout 0 takes the configured session command timeout.
  uint32_t status = PrvQueueAndWait(con, &con->ackSlot, 1, 0);
  if (status == SVC_OK) {
    PrvSetSlotState(&con->requestSlot, SES_CMD_PROCESSED, 0);
    Msg(SESSION_RQU, SES_FMT "Finished sending ack for connection %h", SES_ARGS(ses), con->handle);
  } else {
    Msg(SESSION_RQU, SES_FMT "Failed sending ack for connection %h (%e)", SES_ARGS(ses),
        con->handle, status);
  }
  return status;
}

namespace {

uint32_t AckWork(uint64_t, uint32_t count, _tagVariant* arguments) {
  Pinned p;
  uint32_t status = PinBoth(p, count, arguments);
  if (status != SVC_OK) return status;
  return PrvSendAck(p.ses, p.con);
}

// Executes the request in the connection's buffer, turns the same buffer into the reply and stays
// until the reply is acknowledged. An execution error travels to the peer as the reply's ccode;
// the returned status concerns the delivery alone.
uint32_t ExecuteWork(uint64_t, uint32_t count, _tagVariant* arguments) {
  Pinned p;
  uint32_t status = PinBoth(p, count, arguments);
  if (status != SVC_OK) return status;
  _tagSYSSES* ses = p.ses;
  _tagSYSCON* con = p.con;
  Msg(SESSION_RQU, SES_FMT "Starting executing command for connection %h", SES_ARGS(ses), p.conn);
  // Held from execution until the reply is acknowledged, because request and reply share one
  // buffer.
  SvcLockResource(con->commandLock);
  _tagSYSSESCMD* slot = &con->requestSlot;
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(slot->buffer);
  slot->lastPacketType = packet->type;
  slot->lastPacketFlags = packet->packetFlags;
  // Remembered now because unpacking and the reply fields change the packet. A compressed request
  // gets a compressed reply through flag 2.
  const bool compressed = (packet->packetFlags & SYS_PKT_FLAG_COMPRESSED) != 0;
  PrvSetSlotState(slot, SES_CMD_EXECUTE_IN_PROGRESS, 0);
  uint32_t result = SVC_OK;
  // A dead connection still gets a reply, so the peer learns the error and does not have to wait
  // for a timeout.
  if (con->deadCount != 0) {
    result = SVC_CONNECTION_INVALID;
  } else {
    // A compressed request is executed on its plain data.
    if (compressed && slot->compressHandle == 0)
      result = SvcAllocateCompressionContextEx(&slot->compressHandle, &slot->compressContext);
    if (result == SVC_OK && compressed)
      result = PrvDecompressCommand(slot->compressHandle, slot->compressContext, &slot->buffer);
    if (result == SVC_OK)
      result = PrvIsProxied(ses, con, SvcIOBufferPacket(slot->buffer)->serviceId)
                   ? SvcProxyForward(p.session, p.conn)
                   : SvcExecuteServiceCommand(con);
  }
  // Unpacking, forwarding or the handler may have put another buffer in the slot.
  packet = SvcIOBufferPacket(slot->buffer);
  // A failed command can leave a length shorter than a header, while a reply is never shorter than
  // that.
  if (result != SVC_OK && packet->commandLength < SYS_CMD_HEADER_LENGTH)
    packet->commandLength = SYS_CMD_HEADER_LENGTH;
  packet->type = SYS_PKT_COMMAND_REPLY;
  // Clears the compressed bit too; Queue would otherwise take the plain reply for one that is
  // already packed.
  packet->packetFlags = 0;
  packet->serviceId = packet->commandId = 0;
  packet->sequenceCounter = packet->sequenceTime = 0;
  packet->ccode = result;
  packet->uncompressedLength = 0;
  status = PrvQueueAndWait(con, slot, compressed ? 2 : 0, 0);
  if (result != SVC_OK)
    Msg(SESSION_RQU, SES_FMT "Finished executing command for connection %h (%e)", SES_ARGS(ses),
        p.conn, result);
  else
    Msg(SESSION_RQU, SES_FMT "Finished executing command for connection %h", SES_ARGS(ses), p.conn);
  SvcUnlockResource(con->commandLock);
  return status;
}

uint32_t ConnectHupWork(uint64_t, uint32_t count, _tagVariant* arguments) {
  Pinned p;
  uint32_t status = PinBoth(p, count, arguments);
  if (status != SVC_OK) return status;
  Msg(SESSION_RQU, SES_FMT "Processing connection hup for connection %h", SES_ARGS(p.ses), p.conn);
  // The ack needs the connection and its ack slot, so it goes out before any teardown. Its result
  // is ignored, since the connection is removed either way.
  PrvSendAck(p.ses, p.con);
  const uint64_t session = p.session, conn = p.conn;
  _tagSYSSES* ses = p.ses;
  // This item's own pin is returned before the connection is marked dead and freed, and the null
  // keeps the destructor from returning it twice. The session stays pinned until the end, as the
  // last trace still uses it.
  SvcPutPointer(HANDLE_TYPE_CONNECTION, p.conn, &p.con);
  p.con = nullptr;
  PrvMarkConnectionDeadNow(conn);
  SvcReleaseSession(conn, session);
  PrvFreeConnection(conn);
  Msg(SESSION_RQU, SES_FMT "Completed processing connection hup for connection %h", SES_ARGS(ses),
      conn);
  return SVC_OK;
}

uint32_t ServerConnectWork(uint64_t, uint32_t count, _tagVariant* arguments) {
  uint64_t session = PrvVariantHandle(arguments[0]);
  uint64_t conn = PrvVariantHandle(arguments[1]);
  return PrvServerConnect(session, conn);
}

// ---- receive thread ----

// Reads the slot's packet from its offset up to end, into packet; the
// offset keeps what arrived, so a repair resumes there.
uint32_t ReadPart(_tagSYSSES* ses, _tagSYSSESCMD* slot, void* packet, uint32_t end) {
  // Needs offset <= end. With end 300 and offset 120 it asks for 180 bytes; if 50 arrive before an
  // error, the offset becomes 170.
  uint32_t got = end - slot->offset;
  uint32_t status = SvcRecvEx(&ses->socket, 0, &got, static_cast<uint8_t*>(packet) + slot->offset);
  ses->bytesReceived += got;
  ses->packetBytesReceived += got;
  slot->offset += got;
  return status;
}

// The registered connection the packet names, pinned; null when it is not
// one of this session's (traced).
_tagSYSCON* FindConnection(_tagSYSSES* ses, uint32_t low) {
  const uint64_t conn = ConnectionHandle(low);
  // The session's own list is searched before the handle is pinned, so a handle that is valid but
  // belongs to another session is refused. The caller has to return the pin.
  SvcLockResource(ses->mutex);
  _tagSYSSESCONN* entry = PrvFindSessionConnection(ses, conn);
  SvcUnlockResource(ses->mutex);
  if (entry == nullptr) {
    Msg(CRITICAL, SES_FMT "Failed to locate connection handle %h", SES_ARGS(ses), conn);
    return nullptr;
  }
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) {
    Msg(CRITICAL, SES_FMT "Failed to validate connection handle %h", SES_ARGS(ses), conn);
    return nullptr;
  }
  return con;
}

// State machine of the receive thread: WAIT, HEADER, DATA, DISPATCH and back to WAIT, with
// TERMINATE as the exit from each. The receive slot tracks how far the current packet has come,
// whichever buffer its data lands in, because that slot is what a repair reports to the peer.
class Receiver {
 public:
  explicit Receiver(_tagSYSSES* ses) : ses_(ses), slot_(&ses->recvSlot) {}

  void Run() {
    while (ses_->recvRun == 1 && ses_->recvState != SES_RECV_TERMINATE) {
      switch (ses_->recvState) {
        case SES_RECV_WAIT:
          Wait();
          break;
        case SES_RECV_HEADER:
          Header();
          break;
        case SES_RECV_DATA:
          Data();
          break;
        case SES_RECV_DISPATCH:
          Dispatch();
          break;
      }
    }
    // A packet given up between PrepareTarget and Dispatch leaves its connection pinned.
    if (con_) Put();
    Msg(SESSION_THR, SES_FMT "Terminate called releasing session", SES_ARGS(ses_));
    ses_->recvState = SES_RECV_TERMINATE;
    // The thread asks for the release but cannot finish it: it waits until PrvStopSessionThreads
    // moves recvRun from 1 to 2.
    PrvQueueSessionRelease(ses_->handle);
    while (__atomic_load_n(&ses_->recvRun, __ATOMIC_SEQ_CST) == 1) SvcPollingDispatch();
    Msg(SESSION_THR, SES_FMT "Receive thread terminating", SES_ARGS(ses_));
    // The last access to the session. The 0 ends the wait in PrvStopSessionThreads, after which
    // the record may go away.
    __atomic_store_n(&ses_->recvRun, 0, __ATOMIC_SEQ_CST);
  }

 private:
  void End() { ses_->recvState = SES_RECV_TERMINATE; }

  void Put() {
    SvcPutPointer(HANDLE_TYPE_CONNECTION, con_->handle, &con_);
    con_ = nullptr;
  }

  // After a failure of the socket: the repair, and where reading goes on.
  // A packet whose header was not complete comes again whole; one whose
  // data was cut comes again from the offset reached.
  void Repair(uint32_t status) {
    // A partial header is read again whole: the peer learns offset 0.
    if (ses_->recvState != SES_RECV_DATA) slot_->offset = 0;
    // The offset has to be right before this call, because the repair state sent to the peer
    // carries a copy of this slot.
    if (PrvRepairSession(ses_, false, status) != SVC_OK) {
      Msg(SESSION, SES_FMT "Receive thread detected repair failed, terminating", SES_ARGS(ses_));
      return End();
    }
    // In DATA the target buffer and the offset remain valid and reading continues there; in the
    // other states a whole packet comes next.
    if (ses_->recvState != SES_RECV_DATA) ses_->recvState = SES_RECV_WAIT;
  }

  // A checksum failure: the packet is read again through a repair, from
  // dataOffset; false once crcRetryAttempt re-reads failed (the session
  // ends: known corrupt bytes are never delivered).
  bool RetryAfterChecksum(uint32_t* tries, uint32_t dataOffset) {
    const _tagSYSSESCONFIG* config = PrvSessionConfig();
    ses_->checksumErrors++;
    // With crcRetryAttempt at 3, the first three failures lead to a repair and the fourth ends the
    // session, traced as 3 tries.
    if (++*tries > config->crcRetryAttempt) {
      Msg(CRITICAL, SES_FMT "%lu tries to get correct crc", SES_ARGS(ses_), *tries - 1);
      End();
      return false;
    }
    // For data this is the header length: the header was accepted and is kept, so the peer resends
    // the data part alone.
    slot_->offset = dataOffset;
    Repair(SVC_UNEXPECTED_PACKET);
    if (ses_->recvState == SES_RECV_TERMINATE) return false;
    // Pauses before reading again; the predicate is there so that an ended session is noticed
    // during the pause.
    PrvRepairWait(ses_, config->crcRetryDelayPeriod,
                  [](const _tagSYSSES* s) { return PrvIsSessionEnded(s) != 0; });
    return true;
  }

  void Wait() {
    slot_->state = SES_CMD_RECV_IN_PROGRESS;
    slot_->offset = 0;
    const bool server = ses_->type == SES_TYPE_SERVER;
    // Without a value from the peer 60000 ms is used. A server waits half the period, here 30000
    // ms, and then sends a ping.
    uint32_t timeout = ses_->peerInactivityTimeout ? ses_->peerInactivityTimeout : 60000;
    if (server) timeout /= 2;
    // Read and cleared in one step, so a change reported at the same moment is either handled now
    // or kept for the next round.
    if (__atomic_exchange_n(&ses_->addressChanged, 0, __ATOMIC_SEQ_CST)) {
      Msg(SESSION, SES_FMT "Local addresses changed", SES_ARGS(ses_));
      PrvQueueSessionNewIps(ses_->handle);
    }
    uint32_t status = SvcWaitForRecv(&ses_->socket, timeout);
    // A stop request shuts the socket down and wakes this wait. It must not be mistaken for a lost
    // socket and start a repair.
    if (ses_->recvRun != 1) return End();
    if (status == SVC_OK) {
      ses_->recvState = SES_RECV_HEADER;
      return;
    }
    // On a server with an open socket, a failed wait counts as a quiet peer: a ping is queued and
    // the state stays WAIT. A client, or a closed socket, goes on to the repair.
    if (server && !ses_->releasing && ses_->socket.open) {
      PrvQueueSessionPing(ses_->handle);
      return;
    }
    Msg(SESSION,
        SES_FMT
        "Receive thread failed to wait for receive with error (%e) OsError: %lu, attempting to "
        "repair",
        SES_ARGS(ses_), status, ses_->socket.lastError);
    Repair(status);
  }

  void Header() {
    header_ = SvcIOBufferPacket(slot_->buffer);
    if (slot_->offset == 0)
      Msg(SESSION_PAK, SES_FMT "Receiving packet of size %lu", SES_ARGS(ses_),
          uint32_t(SYS_CMD_HEADER_LENGTH));
    else
      Msg(SESSION_PAK, SES_FMT "Receiving partial packet of size %lu at offset %lu", SES_ARGS(ses_),
          uint32_t(SYS_CMD_HEADER_LENGTH), slot_->offset);
    uint32_t status = ReadPart(ses_, slot_, header_, SYS_CMD_HEADER_LENGTH);
    if (status != SVC_OK) {
      if (ses_->recvRun != 1) return End();
      Msg(SESSION,
          SES_FMT "Receive thread failed to receive with error (%e:%lu), attempting to repair",
          SES_ARGS(ses_), status, ses_->socket.lastError);
      return Repair(status);
    }
    slot_->length = header_->commandLength;
    slot_->packetType = header_->type;
    slot_->packetFlags = header_->packetFlags;
    slot_->remoteConnection = ConnectionHandle(header_->hRemoteConn);
    PrvTraceCommandPacket(SESSION_PAK, ses_->handle, ses_->peerHostName, ses_->peerPort, 0,
                          header_);
    // A checksum of 0 means the sender did not compute one. The test comes before the sequence
    // fields and the length are put to use.
    if (header_->headerChecksum != 0 && SvcCrc(header_, 40) != header_->headerChecksum) {
      Msg(CRITICAL,
          SES_FMT
          "Failed to validate packet header checksum, re-requesting header and forcing repair",
          SES_ARGS(ses_));
      PrvTraceCommandPacket(CRITICAL, ses_->handle, ses_->peerHostName, ses_->peerPort, 0, header_);
      // Nothing of the damaged header is kept: it is read again from 0.
      slot_->length = 0;
      if (RetryAfterChecksum(&headerTries_, 0)) ses_->recvState = SES_RECV_WAIT;
      return;
    }
    slot_->sequenceCounter = header_->sequenceCounter;
    slot_->sequenceTime = header_->sequenceTime;
    // Tested ahead of the order check, so a hang-up ends the session whatever its sequence fields
    // hold.
    if (header_->type == SYS_PKT_SESSION_HUP) {
      Msg(SESSION, SES_FMT "Session hup received, terminating session", SES_ARGS(ses_));
      return End();
    }
    // Refused when neither half is newer. After (7, 100), a second (7, 100) is refused and (8,
    // 100) passes; a counter that wrapped to 0 passes as long as its time is later.
    if (header_->sequenceCounter <= ses_->acceptedCounter &&
        header_->sequenceTime <= ses_->acceptedTime) {
      Msg(CRITICAL,
          SES_FMT "Out of order packet received, session terminating (Packet: %lu, Session: %lu)",
          SES_ARGS(ses_), header_->sequenceCounter, ses_->acceptedCounter);
      return End();
    }
    switch (header_->type) {
      case SYS_PKT_COMMAND_REQUEST:
      case SYS_PKT_COMMAND_REPLY:
      case SYS_PKT_CONNECT_REPLY:
      case SYS_PKT_CONNECT_REQUEST:
      case SYS_PKT_CONNECT_HUP:
      case SYS_PKT_ACK:
      case SYS_PKT_SESSION_REPAIR_REQUEST:
        break;
      default:
        Msg(CRITICAL, SES_FMT "Unknown session packet received", SES_ARGS(ses_));
        return End();
    }
    // Has to come before PrepareTarget, which sizes a buffer by this length.
    if (PrvCheckCommandLength(header_->commandLength) != SVC_OK) {
      Msg(CRITICAL, SES_FMT "Packet length %lu refused, session terminating", SES_ARGS(ses_),
          header_->commandLength);
      return End();
    }
    // From here on the packet counts as accepted. If the socket fails now, the peer finds its id
    // here and resumes at our offset; before this point it would resend the packet whole.
    ses_->acceptedCounter = header_->sequenceCounter;
    ses_->acceptedTime = header_->sequenceTime;
    // Null makes Data choose a buffer for this packet once; a resume after a repair keeps the
    // choice.
    target_ = nullptr;
    ses_->recvState = SES_RECV_DATA;
  }

  // Where the packet's data goes: a connection's request buffer (requests
  // and replies) or the receive slot's own. Once per packet.
  bool PrepareTarget() {
    const uint32_t type = header_->type;
    const uint32_t length = header_->commandLength;
    target_ = slot_;
    if (type == SYS_PKT_COMMAND_REQUEST || type == SYS_PKT_COMMAND_REPLY ||
        type == SYS_PKT_CONNECT_REPLY) {
      con_ = FindConnection(ses_, header_->hRemoteConn);
      if (con_ == nullptr) return false;
      // An earlier request may still be executing or waiting for its ack in this same buffer, so
      // it has to end before the buffer is overwritten.
      if (type == SYS_PKT_COMMAND_REQUEST) SvcWaitForWorkToComplete(&con_->executionWork);
      target_ = &con_->requestSlot;
      SvcLockResource(target_->lock);
      uint32_t status = SvcResizeIOBuffer(0, length, &target_->buffer);
      // The header was read into the receive slot's buffer. It is copied over so that the target
      // holds the whole packet and the data can follow at the same offset.
      if (status == SVC_OK)
        std::memcpy(SvcIOBufferPacket(target_->buffer), header_, SYS_CMD_HEADER_LENGTH);
      SvcUnlockResource(target_->lock);
      if (status != SVC_OK) {
        Msg(CRITICAL, SES_FMT "Failed to resizse command buffer (%e)", SES_ARGS(ses_), status);
        return false;
      }
      header_ = SvcIOBufferPacket(target_->buffer);
    } else {
      // Here the data joins the header in the receive slot's own buffer, so nothing is copied.
      uint32_t status = SvcResizeIOBuffer(0, length, &slot_->buffer);
      if (status != SVC_OK) {
        Msg(CRITICAL, SES_FMT "Failed to resizse command buffer (%e)", SES_ARGS(ses_), status);
        return false;
      }
      header_ = SvcIOBufferPacket(slot_->buffer);
    }
    return true;
  }

  void Data() {
    if (target_ == nullptr && !PrepareTarget()) return End();
    // Fetched on each entry, because the buffer may have been replaced since the last one.
    _tagSYSCMD_HDR* packet = SvcIOBufferPacket(target_->buffer);
    header_ = packet;
    const uint32_t length = packet->commandLength;
    // The offset starts at the header length, so a packet without data skips the loop and its
    // checksum test.
    while (slot_->offset < length) {
      Msg(SESSION_PAK,
          SES_FMT "Receiving partial packet with sequence id of %lu of size %lu at offset %lu",
          SES_ARGS(ses_), packet->sequenceCounter, length, slot_->offset);
      uint32_t status = ReadPart(ses_, slot_, packet, length);
      if (status != SVC_OK) {
        if (ses_->recvRun != 1) return End();
        Msg(SESSION,
            SES_FMT "Receive thread failed to receive with error (%e:%lu), attempting to repair",
            SES_ARGS(ses_), status, ses_->socket.lastError);
        return Repair(status);
      }
      if (packet->dataChecksum != 0 &&
          SvcCrc(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH,
                 length - SYS_CMD_HEADER_LENGTH) != packet->dataChecksum) {
        Msg(CRITICAL,
            SES_FMT
            "Failed to validate packet data checksum, forcing repair and re-requesting packet",
            SES_ARGS(ses_));
        if (!RetryAfterChecksum(&dataTries_, SYS_CMD_HEADER_LENGTH)) return;
        // The buffer may be another after the wait; read on into it.
        return;
      }
    }
    // The limit applies to failures in a row, so a packet that arrives intact starts both counts
    // afresh.
    headerTries_ = dataTries_ = 0;
    slot_->state = SES_CMD_RECV_COMPLETE;
    ses_->recvState = SES_RECV_DISPATCH;
  }

  // Passes handles and not pointers; the work item takes its own pins, so the receive thread can
  // drop its pin right after submitting.
  uint32_t Submit(SVC_WORK_FUNCTION function, const char* name, uint64_t conn, uint64_t* out) {
    _tagVariant args[2] = {PrvHandleVariant(ses_->handle), PrvHandleVariant(conn)};
    return SvcSubmitWork(function, name, 0, 2, args, out);
  }

  // Unpacks the reply in place, takes the remote handle from a connect reply and starts the ack.
  // The requester is not released here but by PrvSendAck, once the ack is out. An error returned
  // from here ends the session in Dispatch.
  uint32_t DispatchReply() {
    const uint64_t conn = con_->handle;
    Msg(SESSION_THR, SES_FMT "Processing reply for connection %h", SES_ARGS(ses_), conn);
    _tagSYSSESCMD* slot = &con_->requestSlot;
    uint32_t status = SVC_OK;
    SvcLockResource(slot->lock);
    _tagSYSCMD_HDR* packet = SvcIOBufferPacket(slot->buffer);
    if (packet->packetFlags & SYS_PKT_FLAG_COMPRESSED) {
      if (slot->compressHandle == 0)
        status = SvcAllocateCompressionContextEx(&slot->compressHandle, &slot->compressContext);
      if (status == SVC_OK)
        status = PrvDecompressCommand(slot->compressHandle, slot->compressContext, &slot->buffer);
      packet = SvcIOBufferPacket(slot->buffer);
    }
    if (status == SVC_OK && packet->type == SYS_PKT_CONNECT_REPLY) {
      // A connect reply carries the peer's 32-bit connection handle right behind the header, so
      // four bytes must be there before they are copied.
      if (packet->commandLength < SYS_CMD_HEADER_LENGTH + 4) {
        status = SVC_BAD_ARGUMENT;
      } else {
        uint32_t low = 0;
        std::memcpy(&low, reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, 4);
        // PrvQueueAndWait puts this handle into the header of later packets on the connection.
        con_->remoteHandle = ConnectionHandle(low);
      }
    }
    SvcUnlockResource(slot->lock);
    if (status == SVC_OK) {
      PrvSetSlotState(slot, SES_CMD_SENDING_ACK, 0);
      // The connection has a single ack slot, so the previous ack must be finished before another
      // uses it.
      SvcWaitForWorkToComplete(&con_->ackWork);
      status = Submit(AckWork, "Ses: Session ack thread", conn, &con_->ackWork);
    }
    if (status == SVC_OK)
      Msg(SESSION_THR, SES_FMT "Successfully processed reply for connection %h", SES_ARGS(ses_),
          conn);
    else
      Msg(SESSION_THR, SES_FMT "Failed to process reply for connection %h (%e)", SES_ARGS(ses_),
          conn, status);
    return status;
  }

  uint32_t DispatchConnectRequest() {
    uint64_t conn = 0;
    uint32_t status = PrvAllocateIncomingConnection(ses_, &conn);
    if (status != SVC_OK) return status;
    _tagSYSCON* con = nullptr;
    status = SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con);
    if (status != SVC_OK) return status;
    SvcLockResource(con->requestSlot.lock);
    // The buffers change places: the new connection gets the request without a copy, and the
    // receive slot still owns a buffer for the next packet.
    _tagSYSIO* previous = con->requestSlot.buffer;
    con->requestSlot.buffer = slot_->buffer;
    slot_->buffer = previous;
    SvcUnlockResource(con->requestSlot.lock);
    status = Submit(ServerConnectWork, "Ses: Session execution thread", conn, &con->executionWork);
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
    return status;
  }

  void Dispatch() {
    // Read up front, because once the work is submitted the buffer belongs to the work item, which
    // may already be writing a reply into it.
    const uint32_t type = header_->type;
    uint32_t status = SVC_OK;
    switch (type) {
      case SYS_PKT_COMMAND_REQUEST:
        status = Submit(ExecuteWork, "Ses: Session execution thread", con_->handle,
                        &con_->executionWork);
        break;
      case SYS_PKT_COMMAND_REPLY:
      case SYS_PKT_CONNECT_REPLY:
        status = DispatchReply();
        break;
      case SYS_PKT_CONNECT_REQUEST:
        status = DispatchConnectRequest();
        break;
      case SYS_PKT_CONNECT_HUP:
      case SYS_PKT_ACK: {
        // Hang-ups and acks were read into the receive slot's own buffer, so their connection has
        // not been looked up before.
        con_ = FindConnection(ses_, header_->hRemoteConn);
        if (con_ == nullptr) return End();
        if (type == SYS_PKT_ACK) {
          // The ack completes the exchange in the request slot and wakes the thread that waits for
          // it in PrvQueueAndWait.
          PrvSetSlotState(&con_->requestSlot, SES_CMD_PROCESSED, 0);
        } else {
          // The hang-up item frees the connection, so the execution and ack items that use it must
          // have ended. No work handle is kept for the hang-up itself, since the connection that
          // would hold it goes away.
          SvcWaitForWorkToComplete(&con_->executionWork);
          SvcWaitForWorkToComplete(&con_->ackWork);
          status = Submit(ConnectHupWork, "Ses: Session execution thread", con_->handle, nullptr);
        }
        break;
      }
      case SYS_PKT_SESSION_REPAIR_REQUEST:
        Msg(CRITICAL, SES_FMT "Repair packet received in active session", SES_ARGS(ses_));
        return End();
    }
    if (con_) Put();
    if (status != SVC_OK) {
      Msg(CRITICAL, SES_FMT "Failed to execute command type %s (%e)", SES_ARGS(ses_),
          SvcGetSessionPacketTypeDescription(type), status);
      return End();
    }
    // Equal offset and length tell the peer, in a repair that starts while idle, that the last
    // accepted packet arrived completely and need not be sent again.
    slot_->offset = slot_->length = 0;
    slot_->state = SES_CMD_INIT;
    slot_->lastPacketType = slot_->packetType;
    slot_->lastPacketFlags = slot_->packetFlags;
    ses_->recvState = SES_RECV_WAIT;
  }

  _tagSYSSES* ses_;
  _tagSYSSESCMD* slot_;
  // Points into the buffer of the receive slot or of the target and is set again whenever that
  // buffer may have changed.
  _tagSYSCMD_HDR* header_ = nullptr;
  // Non-null means a pin is owed; Put returns it.
  _tagSYSCON* con_ = nullptr;
  _tagSYSSESCMD* target_ = nullptr;  // where the current packet's data lands
  uint32_t headerTries_ = 0;
  uint32_t dataTries_ = 0;
};

uint32_t ReceiveThread(uint32_t, _tagVariant* arguments) {
  _tagSYSSES* ses = static_cast<_tagSYSSES*>(arguments[0].value.ptr);
  // The creator makes the handle usable once both threads run.
  for (;;) {
    _tagSYSSES* pinned = nullptr;
    // A test of readiness alone: the pin is returned at once, since the raw pointer serves this
    // thread until recvRun becomes 0.
    uint32_t status = SvcGetPointer(HANDLE_TYPE_SESSION, ses->handle, &pinned);
    if (status == SVC_OK) {
      SvcPutPointer(HANDLE_TYPE_SESSION, ses->handle, &pinned);
      break;
    }
    // Just "not ready yet" on a session that is still wanted keeps the loop going. Another error,
    // or a stop during start-up, skips the receiver.
    if (status != SVC_HANDLE_NOT_READY || ses->recvRun != 1) {
      if (status != SVC_HANDLE_NOT_READY)
        Msg(CRITICAL, "%h Failed to get session pointer (%e)", ses->handle, status);
      ses->recvState = SES_RECV_TERMINATE;
      break;
    }
    SvcPollingDispatch();
  }
  // The other branch keeps the same stop handshake as Run but queues no release.
  if (ses->recvState != SES_RECV_TERMINATE) {
    Receiver receiver(ses);
    receiver.Run();
  } else {
    while (__atomic_load_n(&ses->recvRun, __ATOMIC_SEQ_CST) == 1) SvcPollingDispatch();
    __atomic_store_n(&ses->recvRun, 0, __ATOMIC_SEQ_CST);
  }
  return 0;
}

}  // namespace

// The event's values go by position: session handle, node id of the peer as raw GUID bytes, mode
// of the peer.
void PrvRaiseSessionEvent(const _tagSYSSES* ses, uint32_t eventId) {
  _tagVariant data[3] = {PrvHandleVariant(ses->handle), {}, {}};
  data[1].type = VARIANT_GUID;
  std::memcpy(data[1].value.bytes, &ses->peerNodeId, sizeof(_tagGuid));
  data[2].type = VARIANT_U32;
  data[2].value.u32 = ses->peerMode;
  SvcRaiseEventAsync(eventId, 3, data);
}

// True as soon as one thread has stopped or was told to, or a release has begun. It reads atomics
// and takes no lock, so waiting loops can poll it while others hold the session mutex.
uint32_t PrvIsSessionEnded(const _tagSYSSES* ses) {
  return __atomic_load_n(&ses->recvRun, __ATOMIC_SEQ_CST) != 1 ||
         __atomic_load_n(&ses->sendRunning, __ATOMIC_SEQ_CST) == 0 ||
         __atomic_load_n(&ses->releasing, __ATOMIC_SEQ_CST) != 0;
}

uint32_t PrvStartSessionThreads(_tagSYSSES* ses) {
  uint32_t status = SvcAllocateResourceLock("Ses: Session mutext", &ses->mutex);
  if (status == SVC_OK) status = PrvAllocateSlot(&ses->recvSlot, 0);
  if (status != SVC_OK) return status;
  ses->creationTime = SvcGetTime();
  char name[64];
  _tagVariant arg = {};
  arg.type = VARIANT_PTR_OBJECT;
  arg.value.ptr = ses;
  // Set before the thread exists, because the thread clears it on exit; setting it afterwards
  // could bring back a thread that has already ended.
  ses->sendRunning = 1;
  snprintf(name, sizeof(name), "SesSndThr:%u:%.31s", ses->peerPort, ses->peerHostName);
  status = SvcAllocateServiceThread(SendThread, name, kThreadStack, 1, &arg, &ses->sendThread);
  if (status != SVC_OK) {
    ses->sendRunning = 0;
    return status;
  }
  // Set before the thread starts for the same reason, and because a value other than 1 would make
  // the thread stop at once.
  ses->recvRun = 1;
  ses->recvState = SES_RECV_WAIT;
  snprintf(name, sizeof(name), "SesRcvThr:%u:%.31s", ses->peerPort, ses->peerHostName);
  status = SvcAllocateThread(ReceiveThread, name, kThreadStack, 1, &arg);
  if (status != SVC_OK) {
    ses->recvRun = 0;
    // The send thread is already running and cannot serve a session alone. threadsStarted stays 0,
    // so a later stop call does nothing.
    SvcReleaseServiceThread(&ses->sendThread);
    return status;
  }
  ses->threadsStarted = 1;
  PrvRaiseSessionEvent(ses, 0x1001E);
  return SVC_OK;
}

void PrvStopSessionThreads(_tagSYSSES* ses) {
  // A second call, or one after a failed start, returns here.
  if (!ses->threadsStarted) return;
  Msg(SESSION, SES_FMT "Stopping session threads", SES_ARGS(ses));
  // Threads waiting in a repair leave it first. Passing the mutex once
  // lets a repair work item that signals the send thread under it finish,
  // before that thread's event goes.
  __atomic_store_n(&ses->stopping, 1, __ATOMIC_SEQ_CST);
  PrvWakeRepairWaiters();
  SvcLockResource(ses->mutex);
  SvcUnlockResource(ses->mutex);
  // The send thread goes first, while the socket is still up, because it sends the session hang-up
  // on its way out.
  SvcReleaseServiceThread(&ses->sendThread);
  uint32_t expected = 1;
  // Changes 1 to 2 and nothing else. Writing 2 over a 0 would make the wait below endless, as no
  // thread would be left to clear it.
  __atomic_compare_exchange_n(&ses->recvRun, &expected, 2, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  // Wakes a receive blocked on the socket; the record is closed afterwards.
  OsdShutdownSocket(&ses->socket);
  while (__atomic_load_n(&ses->recvRun, __ATOMIC_SEQ_CST) != 0) SvcPollingDispatch();
  // Reached once the receive thread has stored its 0, so neither thread uses the record any more.
  ses->threadsStarted = 0;
}
