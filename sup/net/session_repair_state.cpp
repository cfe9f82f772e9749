// Repair state packets: what each side tells the other about its command
// slots after a lost socket, and the re-queuing that follows from the
// peer's answer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/session.h"
#include "sup/net/socket.h"
#include "sup/text/formatter.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

// Compares the command slots of both ends of a session after a socket loss and decides which
// packets have to be sent again. PrvSendRepairState copies the receive slot, then a request and an
// ack slot per connection, into flat records. PrvReceiveRepairState reads the peer's records and
// checks their length. PrvApplyRepairState runs RepairSlot over the session's slots, sorts them by
// sequence id and declares the session healthy. The records are told apart by position, so a valid
// count is 1 plus 2 per connection. Where both locks are needed, the session mutex is taken before
// a slot's lock.
#define SES_FMT "Ses: %h [%20s:%-5d] "
#define SES_ARGS(s) (s)->handle, (s)->peerHostName, (s)->peerPort

namespace {

constexpr uint32_t kHeaderLength = sizeof(_tagSYSSESREPAIR);
constexpr uint32_t kRecordLength = sizeof(_tagSYSSESCMDSTATE);

// The halves join into one 64-bit handle: high 3 and low 0x10 give 0x300000010.
uint64_t Remote(const _tagSYSSESCMDSTATE& r) {
  return (uint64_t(r.remoteHigh) << 32) | r.remoteLow;
}
uint64_t Owner(const _tagSYSSESCMDSTATE& r) {
  return (uint64_t(r.connectionHigh) << 32) | r.connectionLow;
}
// The pair 0/0 stands for "no id yet". One zero half is still a valid id, which is why both are
// tested.
bool HasSequence(uint32_t counter, uint32_t time) { return counter != 0 || time != 0; }

// A slot as the wire carries it; under the slot's lock.
_tagSYSSESCMDSTATE Record(const _tagSYSSESCMD* slot) {
  _tagSYSSESCMDSTATE r = {};
  r.state = slot->state;
  r.connectionLow = static_cast<uint32_t>(slot->connection);
  r.connectionHigh = static_cast<uint32_t>(slot->connection >> 32);
  r.offset = slot->offset;
  r.length = slot->length;
  r.sequenceCounter = slot->sequenceCounter;
  r.sequenceTime = slot->sequenceTime;
  r.packetType = slot->packetType;
  r.remoteLow = static_cast<uint32_t>(slot->remoteConnection);
  r.remoteHigh = static_cast<uint32_t>(slot->remoteConnection >> 32);
  r.lastPacketType = slot->lastPacketType;
  return r;
}

// For callers that do not hold the slot's lock. The copy is consistent in itself, but the slot may
// move on as soon as this returns.
_tagSYSSESCMDSTATE LockedRecord(_tagSYSSESCMD* slot) {
  SvcLockResource(slot->lock);
  _tagSYSSESCMDSTATE r = Record(slot);
  SvcUnlockResource(slot->lock);
  return r;
}

// The slot text of the traces.
void SlotText(const _tagSYSSESCMDSTATE& r, char* out, uint32_t size) {
  // snprintf returns the length it wanted to write, so a result of size or more means the text was
  // cut. Stopping there keeps out + n inside the buffer and size - n from wrapping below zero.
  int n = std::snprintf(out, size, "State: %s Packet: %s LastPacket: %s Offset: %u Length: %u",
                        SvcGetSessionCommandStateDescription(r.state),
                        SvcGetSessionPacketTypeDescription(r.packetType),
                        SvcGetSessionPacketTypeDescription(r.lastPacketType), r.offset, r.length);
  if (n < 0 || uint32_t(n) >= size) return;
  if (HasSequence(r.sequenceCounter, r.sequenceTime))
    n += std::snprintf(out + n, size - n, " SequenceId: %u", r.sequenceCounter);
  if (uint32_t(n) < size && Remote(r)) Txtsnprintf(out + n, size - n, " RemoteConn: %h", Remote(r));
}

// Needs a packet whose length PrvReceiveRepairState has accepted: a commandLength below
// kHeaderLength would wrap the unsigned subtraction. A peer with two connections sends five
// records.
uint32_t RecordCount(const _tagSYSSESREPAIR* packet) {
  return (packet->header.commandLength - kHeaderLength) / kRecordLength;
}
const _tagSYSSESCMDSTATE* Records(const _tagSYSSESREPAIR* packet) {
  return reinterpret_cast<const _tagSYSSESCMDSTATE*>(reinterpret_cast<const uint8_t*>(packet) +
                                                     kHeaderLength);
}

// Traces both sides next to each other. It runs under the session mutex, which keeps the
// connection list still, and takes each slot's lock just long enough to copy the slot.
void DumpStates(_tagSYSSES* ses, const _tagSYSSESREPAIR* peer) {
  char text[256];
  Msg(SESSION_REP, SES_FMT "---LOCAL STATE %g---", SES_ARGS(ses), &ses->sessionId);
  Msg(SESSION_REP, SES_FMT "Hostname: %s Last received sequence id: %lu", SES_ARGS(ses),
      ses->peerHostName, ses->acceptedCounter);
  SlotText(LockedRecord(&ses->recvSlot), text, sizeof(text));
  Msg(SESSION_REP, SES_FMT "SesRecv %s", SES_ARGS(ses), text);
  for (_tagSYSSESCONN* entry = ses->connections; entry; entry = entry->next) {
    SlotText(LockedRecord(&entry->pinned->requestSlot), text, sizeof(text));
    Msg(SESSION_REP, SES_FMT "%h ReqCmd %s", SES_ARGS(ses), entry->connection, text);
    SlotText(LockedRecord(&entry->pinned->ackSlot), text, sizeof(text));
    Msg(SESSION_REP, SES_FMT "%h AckCmd %s", SES_ARGS(ses), entry->connection, text);
  }
  Msg(SESSION_REP, SES_FMT "------------------", SES_ARGS(ses));
  Msg(SESSION_REP, SES_FMT "---REMOTE STATE--- %g", SES_ARGS(ses), &peer->sessionId);
  Msg(SESSION_REP, SES_FMT "Hostname: %s Last received sequence id: %lu Remote session handle: %h",
      SES_ARGS(ses), ses->peerHostName, peer->acceptedCounter, ses->peerHandle);
  const _tagSYSSESCMDSTATE* records = Records(peer);
  const uint32_t count = RecordCount(peer);
  // The position names the slot: 0 is the peer's receive slot, odd indexes are request slots and
  // the even ones after 0 are ack slots, in the order PrvSendRepairState wrote them.
  for (uint32_t i = 0; i < count; ++i) {
    SlotText(records[i], text, sizeof(text));
    if (i == 0)
      Msg(SESSION_REP, SES_FMT "SesRecv %s", SES_ARGS(ses), text);
    else
      Msg(SESSION_REP, SES_FMT "%h %s %s", SES_ARGS(ses), Owner(records[i]),
          i % 2 ? "ReqCmd" : "AckCmd", text);
  }
  Msg(SESSION_REP, SES_FMT "------------------", SES_ARGS(ses));
}

// The re-queue rules for one local slot; under the session mutex and the
// slot's lock. 55 when the peer claims an offset past the packet.
uint32_t RepairSlot(_tagSYSSES* ses, _tagSYSSESCMD* slot, const _tagSYSSESREPAIR* peer) {
  char text[256];
  SlotText(Record(slot), text, sizeof(text));
  Msg(SESSION_REP, SES_FMT "Repairing command %s", SES_ARGS(ses), text);
  // The id of the last packet whose header the peer accepted. The slot's own id is measured
  // against this pair.
  const uint32_t c = peer->acceptedCounter, t = peer->acceptedTime;
  const _tagSYSSESCMDSTATE& receiving = Records(peer)[0];
  // Queue clears the id and SendSlot assigns one at the first send. A slot without an id has put
  // nothing on the wire, so there is nothing to repair and a waiting packet goes out normally.
  if (!HasSequence(slot->sequenceCounter, slot->sequenceTime)) {
    Msg(SESSION_REP, SES_FMT "    No sequence id, command not being used", SES_ARGS(ses));
    return SVC_OK;
  }
  const bool same = slot->sequenceCounter == c && slot->sequenceTime == t;
  // With (7, 100) as the peer's last accepted counter and time, a slot holding (8, 100) was never
  // taken and is sent again whole, (7, 100) is examined further below, and (6, 99) was taken
  // earlier. The slot keeps its id, so the peer sees the number it expects next.
  if (!same && slot->sequenceTime >= t && slot->sequenceCounter >= c) {
    Msg(SESSION_REP, SES_FMT "   Re-queuing command as remote host never got it", SES_ARGS(ses));
    slot->offset = 0;
    // A terminated slot keeps its state, because its result has been decided and its waiter must
    // still find it.
    if (slot->state != SES_CMD_TERMINATE) slot->state = SES_CMD_READY;
    return SVC_OK;
  }
  if (same) {
    // The peer took the header but not all of the data. For a 300-byte packet of which 120 bytes
    // arrived, the slot restarts at 120 and SendSlot sends the other 180. An offset beyond the
    // length would make that subtraction wrap, so such figures are refused before the slot is
    // changed.
    if (slot->remoteConnection == Remote(receiving) && receiving.offset != receiving.length) {
      // The peer's own figures must fit the packet we hold.
      if (receiving.offset > slot->length || receiving.length != slot->length)
        return SVC_UNEXPECTED_PACKET;
      Msg(SESSION_REP, SES_FMT "   Re-queuing at remote offset %lu", SES_ARGS(ses),
          receiving.offset);
      slot->offset = receiving.offset;
      if (slot->state != SES_CMD_TERMINATE) slot->state = SES_CMD_READY;
      return SVC_OK;
    }
    if (slot->remoteConnection == Remote(receiving))
      Msg(SESSION_REP,
          SES_FMT "   Remote recv command received this packet fully, no action taken (%h)",
          SES_ARGS(ses), slot->remoteConnection);
    else
      Msg(SESSION_REP, SES_FMT "   Remote recv command does not know of our connection (%h)",
          SES_ARGS(ses), slot->remoteConnection);
  }
  Msg(SESSION_REP, SES_FMT "   Command processed fully, no need to re-queue", SES_ARGS(ses));
  return SVC_OK;
}

// Compares our idea of the remote handle with the owner handles in the peer's records, which tells
// whether the peer still has that connection.
bool KnownToPeer(uint64_t remote, const _tagSYSSESREPAIR* peer) {
  const _tagSYSSESCMDSTATE* records = Records(peer);
  for (uint32_t i = 0, n = RecordCount(peer); i < n; ++i)
    if (Owner(records[i]) == remote) return true;
  return false;
}

// Slots with an id come before slots without one, and among them time decides before the counter.
// Two slots without an id compare equal, so the stable sort leaves them in their old order.
bool SentBefore(const _tagSYSSESCMD* a, const _tagSYSSESCMD* b) {
  const bool ia = HasSequence(a->sequenceCounter, a->sequenceTime);
  const bool ib = HasSequence(b->sequenceCounter, b->sequenceTime);
  if (ia != ib) return ia;
  if (a->sequenceTime != b->sequenceTime) return a->sequenceTime < b->sequenceTime;
  return a->sequenceCounter < b->sequenceCounter;
}

}  // namespace

// The caller holds the session mutex, otherwise the list could change between this count and the
// walk that fills the records.
uint32_t PrvRepairStateLength(const _tagSYSSES* ses) {
  uint32_t connections = 0;
  for (const _tagSYSSESCONN* entry = ses->connections; entry; entry = entry->next) connections++;
  return kHeaderLength + kRecordLength * (1 + 2 * connections);
}

uint32_t PrvSendRepairState(_tagSYSSES* ses, uint32_t type) {
  std::vector<uint8_t> packet;
  // One hold of the mutex covers both the sizing and the filling, so the number of records written
  // matches commandLength.
  SvcLockResource(ses->mutex);
  // Zero-filled, so header fields not set below go out as 0.
  packet.assign(PrvRepairStateLength(ses), 0);
  _tagSYSSESREPAIR* p = reinterpret_cast<_tagSYSSESREPAIR*>(packet.data());
  p->header.type = type;
  p->header.commandLength = static_cast<uint32_t>(packet.size());
  p->sessionId = ses->sessionId;
  p->acceptedCounter = ses->acceptedCounter;
  p->acceptedTime = ses->acceptedTime;
  p->sendCounter = ses->sendCounter;
  p->sendTime = ses->sendTime;
  _tagSYSSESCMDSTATE* records =
      reinterpret_cast<_tagSYSSESCMDSTATE*>(packet.data() + kHeaderLength);
  uint32_t i = 0;
  records[i++] = LockedRecord(&ses->recvSlot);
  for (_tagSYSSESCONN* entry = ses->connections; entry; entry = entry->next) {
    records[i++] = LockedRecord(&entry->pinned->requestSlot);
    records[i++] = LockedRecord(&entry->pinned->ackSlot);
  }
  // Released before the send, so a slow socket does not keep other threads from the session. From
  // here on the packet is a private copy.
  SvcUnlockResource(ses->mutex);
  PrvTraceCommandPacket(SESSION_PAK, ses->handle, ses->peerHostName, ses->peerPort, 1, &p->header);
  uint32_t length = p->header.commandLength;
  const uint32_t status = SvcSendEx(&ses->socket, &length, packet.data());
  ses->bytesSent += length;
  return status;
}

uint32_t PrvReceiveRepairState(_tagSYSSES* ses, uint32_t type, _tagSYSSESREPAIR** out) {
  *out = nullptr;
  // The header is read twice: the call with 1 looks at it and leaves the bytes on the socket, the
  // call with 0 takes them. A connect request is thus reported with its bytes still unread.
  _tagSYSCMD_HDR header;
  uint32_t got = sizeof(header);
  if (SvcRecvEx(&ses->socket, 1, &got, &header) != SVC_OK || got != sizeof(header))
    return SVC_UNEXPECTED_PACKET;
  PrvTraceCommandPacket(SESSION_PAK, ses->handle, ses->peerHostName, ses->peerPort, 0, &header);
  if (header.type == SYS_PKT_CONNECT_REQUEST) return SVC_SESSION_REFUSED;
  got = sizeof(header);
  uint32_t status = SvcRecvEx(&ses->socket, 0, &got, &header);
  ses->bytesReceived += got;
  if (status != SVC_OK) return status;
  const uint32_t length = header.commandLength;
  // The lower bound is tested first, so the subtraction after it cannot wrap. It also guarantees
  // record 0, which RepairSlot reads without looking at the count.
  if (header.type != type || length < kHeaderLength + kRecordLength ||
      (length - kHeaderLength) % kRecordLength != 0 || PrvCheckCommandLength(length) != SVC_OK)
    return SVC_UNEXPECTED_PACKET;
  _tagSYSSESREPAIR* packet = nullptr;
  status =
      SvcAllocateMemory(length, 0, "Ses: Repair state packet", reinterpret_cast<void**>(&packet));
  if (status != SVC_OK) return status;
  // The header has already left the socket, so it is copied in and only the remainder is read
  // behind it. On success the caller owns the packet and frees it with SvcReleaseMemory; on
  // failure *out stays null.
  std::memcpy(packet, &header, sizeof(header));
  got = length - sizeof(header);
  status = SvcRecvEx(&ses->socket, 0, &got, reinterpret_cast<uint8_t*>(packet) + sizeof(header));
  ses->bytesReceived += got;
  if (status != SVC_OK) {
    SvcReleaseMemory(packet);
    return status;
  }
  *out = packet;
  return SVC_OK;
}

uint32_t PrvApplyRepairState(_tagSYSSES* ses, const _tagSYSSESREPAIR* peer) {
  SvcLockResource(ses->mutex);
  if (SvcGetGlobalDataEx()->traceEnabled[SESSION_REP]) DumpStates(ses, peer);
  // One receive record plus pairs is odd. An even count means a pair is incomplete, and the
  // positions could no longer be trusted to name the slots.
  if (RecordCount(peer) % 2 == 0) {
    Msg(SESSION_REP, SES_FMT "Unexpected non-multiple of 2 connections, session terminating",
        SES_ARGS(ses));
    SvcUnlockResource(ses->mutex);
    PrvQueueSessionRelease(ses->handle);
    return SVC_UNEXPECTED_PACKET;
  }
  uint32_t status = SVC_OK;
  // Stops at the first slot that contradicts the peer's figures; the session is then released
  // instead of going on with some slots repaired and others not.
  for (uint32_t i = 0; i < ses->slotCount && status == SVC_OK; ++i) {
    _tagSYSSESCMD* slot = ses->slots[i];
    SvcLockResource(slot->lock);
    status = RepairSlot(ses, slot, peer);
    // The peer frees a connection after sending its ack for the hang-up, so if that ack was lost
    // with the socket no other will come. Completing the slot here frees its waiter. A hang-up
    // that RepairSlot has just re-queued is READY and does not match.
    if (status == SVC_OK && slot->state == SES_CMD_AWAITING_ACK &&
        slot->packetType == SYS_PKT_CONNECT_HUP && !KnownToPeer(slot->remoteConnection, peer)) {
      char text[256];
      SlotText(Record(slot), text, sizeof(text));
      Msg(SESSION_REP, SES_FMT "Found orphaned connection, marking command as complete %s",
          SES_ARGS(ses), text);
      slot->state = SES_CMD_PROCESSED;
      SvcSignalEvent(slot->event);
    }
    SvcUnlockResource(slot->lock);
  }
  if (status != SVC_OK) {
    Msg(CRITICAL, SES_FMT "Repair state names an offset past its packet, session terminating",
        SES_ARGS(ses));
    SvcUnlockResource(ses->mutex);
    PrvQueueSessionRelease(ses->handle);
    return status;
  }
  // SendPass walks this array in order, and the receiving side ends the session on a packet that
  // is not newer than the last one accepted. Re-queued slots therefore have to stand in the order
  // of their ids.
  std::stable_sort(ses->slots, ses->slots + ses->slotCount, SentBefore);
  Msg(SESSION_REP, SES_FMT "Dumping sorted commands", SES_ARGS(ses));
  char text[256];
  for (uint32_t i = 0; i < ses->slotCount; ++i) {
    SlotText(LockedRecord(ses->slots[i]), text, sizeof(text));
    Msg(SESSION_REP, SES_FMT "%s", SES_ARGS(ses), text);
  }
  // Counted before the threads can see the session healthy again.
  ses->repairCount++;
  __atomic_store_n(&ses->health, uint32_t(SES_HEALTHY), __ATOMIC_SEQ_CST);
  // The slots made READY above do not go out by themselves; the send thread has to be woken for
  // them.
  PrvSignalSendThread(ses);
  SvcUnlockResource(ses->mutex);
  PrvWakeRepairWaiters();
  return SVC_OK;
}
