// Command slots: queueing a packet for the send thread and waiting for the
// exchange to finish.
#include <cstring>

#include "sup/codec/compress_context.h"
#include "sup/codec/crc.h"
#include "sup/core/handle_table.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/command_compress.h"
#include "sup/net/io_buffer.h"
#include "sup/net/session.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

// Longest single wait; the loop also notices a session that ended.
constexpr uint32_t kWaitSliceMs = 250;

}  // namespace

// The state is the index, so the order of the names has to follow the SES_CMD values. Values past
// the table give "UNKNOWN".
const char* SvcGetSessionCommandStateDescription(uint32_t state) {
  static const char* const kNames[] = {"INIT",
                                       "READY",
                                       "EXECUTE IN PROGRESS",
                                       "RECV IN PROGRESS",
                                       "RECV COMPLETE",
                                       "SEND IN PROGRESS",
                                       "SEND COMPLETE",
                                       "AWAITING ACK",
                                       "AWAITING REPLY",
                                       "SENDING ACK",
                                       "PROCESSED",
                                       "TERMINATE"};
  return state < sizeof(kNames) / sizeof(kNames[0]) ? kNames[state] : "UNKNOWN";
}

uint32_t PrvAllocateSlot(_tagSYSSESCMD* slot, uint64_t owner) {
  // Cleared first, so that PrvReleaseSlot finds zeros in whatever was not reached when an
  // allocation below fails. After a failure the caller has nothing left to release.
  std::memset(slot, 0, sizeof(*slot));
  slot->connection = owner;
  uint32_t status = SvcAllocateResourceLock("Ses: Session command mutex", &slot->lock);
  if (status == SVC_OK) status = SvcAllocateSignalEvent("Ses: Session command event", &slot->event);
  if (status == SVC_OK) status = SvcAllocateIOBuffer(0, 0, &slot->buffer);
  if (status != SVC_OK) PrvReleaseSlot(slot);
  return status;
}

void PrvReleaseSlot(_tagSYSSESCMD* slot) {
  if (slot->compressHandle)
    SvcReleaseCompressionContextEx(slot->compressHandle, &slot->compressContext);
  SvcReleaseIOBuffer(slot->buffer);
  SvcReleaseResourceLock(slot->lock);
  SvcReleaseSignalEvent(slot->event);
  // The handles are zeroed so that the slot no longer names released objects.
  slot->compressHandle = 0;
  slot->buffer = nullptr;
  slot->lock = slot->event = 0;
}

void PrvSetSlotState(_tagSYSSESCMD* slot, uint32_t state, uint32_t result) {
  SvcLockResource(slot->lock);
  // TERMINATE is final and the first result stands: a late ack cannot turn a timed-out command
  // into PROCESSED. The event is signalled even when nothing changed; a waiter reads the state
  // again anyway.
  if (slot->state != SES_CMD_TERMINATE) {
    slot->state = state;
    if (state == SES_CMD_TERMINATE) slot->result = result;
  }
  SvcUnlockResource(slot->lock);
  SvcSignalEvent(slot->event);
}

namespace {

// Runs under the slot's lock. On a failure the state is left as it was, so the send thread does
// not pick the slot up.
uint32_t Queue(_tagSYSSES* ses, _tagSYSCON* con, _tagSYSSESCMD* slot, uint32_t flags,
               uint32_t timeoutMs) {
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(slot->buffer);
  const uint32_t localCaps = PrvSessionConfig()->capabilities;
  // Acks, connection packets and bare headers are left out; just requests and replies with data
  // are worth packing.
  const bool data =
      packet->commandLength > SYS_CMD_HEADER_LENGTH &&
      (packet->type == SYS_PKT_COMMAND_REQUEST || packet->type == SYS_PKT_COMMAND_REPLY);
  // Bit 0 outranks everything else. Without it, bit 1, the connection's flag or the capability of
  // either side is enough.
  const bool compress = (flags & 1) == 0 && ((flags & 2) || (con->flags & SYS_CON_COMPRESS) ||
                                             (localCaps & SES_CAP_COMPRESS) ||
                                             (ses->peerCapabilities & SES_CAP_COMPRESS));
  uint32_t status = SVC_OK;
  if (compress && data && (packet->packetFlags & SYS_PKT_FLAG_COMPRESSED) == 0) {
    if (slot->compressHandle == 0)
      status = SvcAllocateCompressionContextEx(&slot->compressHandle, &slot->compressContext);
    if (status == SVC_OK)
      status = PrvCompressCommand(slot->compressHandle, slot->compressContext, &slot->buffer);
    if (status != SVC_OK) return status;
    // Compression gets the address of the buffer pointer and may replace the buffer, so the old
    // packet pointer is dropped.
    packet = SvcIOBufferPacket(slot->buffer);
  }
  const bool checksums = ((localCaps | ses->peerCapabilities) & SES_CAP_CHECKSUM) != 0;
  // Taken after compression, so it covers the bytes as they travel. A 0 tells the receiver not to
  // check.
  packet->dataChecksum = checksums
                             ? SvcCrc(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH,
                                      packet->commandLength - SYS_CMD_HEADER_LENGTH)
                             : 0;
  slot->state = SES_CMD_READY;
  slot->offset = 0;
  slot->length = packet->commandLength;
  slot->lastPacketType = slot->packetType;
  slot->lastPacketFlags = slot->packetFlags;
  slot->packetType = packet->type;
  slot->packetFlags = packet->packetFlags;
  // The wire carries the low 32 bits; the handle type supplies the high half. A 0 stays 0 and
  // means no remote connection.
  slot->remoteConnection =
      packet->hRemoteConn ? (uint64_t(HANDLE_TYPE_CONNECTION) << 32) | packet->hRemoteConn : 0;
  slot->timeQueued = SvcGetTime();
  slot->waitTimeout = timeoutMs;
  // Makes SendSlot give this packet a new id. The buffer of a reply held the request before, and
  // its old id must not go out again.
  slot->sequenceCounter = slot->sequenceTime = 0;
  packet->sequenceCounter = packet->sequenceTime = 0;
  slot->connection = con->handle;
  return SVC_OK;
}

}  // namespace

uint32_t PrvQueueAndWait(_tagSYSCON* con, _tagSYSSESCMD* slot, uint32_t flags, uint32_t timeoutMs) {
  // De-registration clears con->session while we wait: keep the handle.
  const uint64_t session = con->session;
  // The pin keeps the session record alive for the whole wait and is given back on each way out
  // below.
  _tagSYSSES* ses = nullptr;
  if (session == 0 || SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK)
    return SVC_SESSION_INVALID;
  if (timeoutMs == 0) timeoutMs = PrvSessionConfig()->sessionCommandTimeout;
  SvcIOBufferPacket(slot->buffer)->hRemoteConn = static_cast<uint32_t>(con->remoteHandle);

  SvcLockResource(slot->lock);
  // A terminated slot is not used again: the stored result is returned and nothing is queued.
  uint32_t status =
      slot->state == SES_CMD_TERMINATE ? slot->result : Queue(ses, con, slot, flags, timeoutMs);
  // Decided while the lock is held, since the send thread can move the state on as soon as it is
  // released.
  const bool queued = status == SVC_OK && slot->state == SES_CMD_READY;
  SvcUnlockResource(slot->lock);
  if (!queued) {
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
    return status;
  }
  SvcSignalServiceThread(&ses->sendThread);

  const uint32_t start = SvcGetTimeInMilliseconds();
  for (;;) {
    SvcLockResource(slot->lock);
    const uint32_t state = slot->state;
    SvcUnlockResource(slot->lock);
    if (state == SES_CMD_PROCESSED || state == SES_CMD_TERMINATE) break;
    if (PrvIsSessionEnded(ses)) {
      PrvSetSlotState(slot, SES_CMD_TERMINATE, SVC_SESSION_INVALID);
      continue;
    }
    // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const uint32_t waited = SvcGetTimeInMilliseconds() - start;
    if (waited >= timeoutMs) {
      Msg(CRITICAL, "Ses: %h [%20s:%-5d] Session command semaphore wait failed with error (%e)",
          ses->handle, ses->peerHostName, ses->peerPort, SVC_COMMAND_TIMEOUT);
      PrvSetSlotState(slot, SES_CMD_TERMINATE, SVC_COMMAND_TIMEOUT);
      // A timed-out command costs the whole session. The release is queued, because this thread
      // still holds a pin on it.
      PrvQueueSessionRelease(ses->handle);
      continue;
    }
    // With a timeout of 600 ms the waits are at most 250, 250 and 100. An early wake-up is
    // harmless, as the loop goes by the state and the clock.
    uint32_t slice = timeoutMs - waited;
    SvcWaitForEventWithTimeout(slot->event, slice < kWaitSliceMs ? slice : kWaitSliceMs);
  }

  SvcLockResource(slot->lock);
  if (slot->state == SES_CMD_TERMINATE) {
    // The packet may still be packed when the exchange ends; it is unpacked here so the caller
    // reads plain data.
    status = slot->result;
  } else if (SvcIOBufferPacket(slot->buffer)->packetFlags & SYS_PKT_FLAG_COMPRESSED) {
    if (slot->compressHandle == 0)
      status = SvcAllocateCompressionContextEx(&slot->compressHandle, &slot->compressContext);
    if (status == SVC_OK)
      status = PrvDecompressCommand(slot->compressHandle, slot->compressContext, &slot->buffer);
  }
  SvcUnlockResource(slot->lock);
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  return status;
}
