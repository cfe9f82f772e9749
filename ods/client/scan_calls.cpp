/*
 * Drives object scans through one command whose subRequest field selects allocate, first batch,
 * next batch, end or release. EntOdsAllocateScan yields the handle that the other two calls pass
 * back. EntOdsScanObjects loops over ScanBatch, which moves each reply block out of the
 * connection, frees the connection and hands the block to WalkBatch. Records have variable length,
 * so CheckBatch and WalkBatch both find the next one by adding the span that RecordSpan computes
 * for the current one.
 */
#include "ods/client/scan_calls.h"

#include <cstring>

#include "dtb/client/path.h"
#include "ods/client/ods_frame.h"
#include "sup/core/status.h"
#include "sup/net/io_buffer.h"
#include "sup/trace/trace.h"

namespace {

// Shared by all sub-requests. The path is copied only when given, so the caller must have
// allocated the command with room for it; allocate and release pass null and use the bare
// ODS_SCAN_LENGTH.
void FillScan(_tagSVC_ODS_SCAN* p, uint32_t subRequest, uint64_t scan, uint32_t flags,
              const _tagDTBPATH_HDR* path) {
  p->request.subRequest = subRequest;
  p->request.scanHandle = scan;
  p->request.flags = flags;
  if (path) memcpy(&p->request.path, path, EntGetPathLength(path));
}

// The bytes of the record at offset, rounded up to 4, in *span; 36 when
// its fixed part, its name or its padding runs past total.
uint32_t RecordSpan(const uint8_t* packet, uint32_t offset, uint32_t total, uint32_t* span) {
  const uint32_t left = total - offset;
  // A record of exactly the fixed length is refused too, since even an empty name needs its
  // terminating zero byte. This also keeps the memchr length below from being zero or wrapping.
  if (left <= DTB_OBJECT_FIXED_LENGTH) return SVC_BAD_ARGUMENT;
  const uint8_t* name = packet + offset + DTB_OBJECT_FIXED_LENGTH;
  const void* nul = memchr(name, 0, left - DTB_OBJECT_FIXED_LENGTH);
  if (!nul) return SVC_BAD_ARGUMENT;
  const uint32_t length =
      DTB_OBJECT_FIXED_LENGTH + static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - name) + 1;
  // The next record starts on an aligned offset: with an alignment of 4, a length of 13 gives (13
  // + 3) & ~3 = 16, while 16 stays 16.
  const uint32_t rounded = (length + ODS_SCAN_RECORD_ALIGN - 1) & ~(ODS_SCAN_RECORD_ALIGN - 1);
  if (rounded > left) return SVC_BAD_ARGUMENT;
  *span = rounded;
  return 0;
}

// The records come from a peer: all of them must lie inside the reply
// before the first reaches the callback.
uint32_t CheckBatch(const _tagSVC_ODS_SCAN* reply) {
  const uint32_t total = reply->header.commandLength;
  if (total < offsetof(_tagSVC_ODS_SCAN, reply.records)) {
    Msg(ODS_TRACE, "Ods: Scan batch of %lu bytes holds no record count", total);
    return SVC_BAD_ARGUMENT;
  }
  const uint8_t* packet = reinterpret_cast<const uint8_t*>(reply);
  uint32_t offset = offsetof(_tagSVC_ODS_SCAN, reply.records);
  for (uint32_t i = 0; i < reply->reply.count; ++i) {
    uint32_t span = 0;
    if (RecordSpan(packet, offset, total, &span) != 0) {
      Msg(ODS_TRACE, "Ods: Scan batch of %lu bytes claims %lu records, record %lu runs past it",
          total, reply->reply.count, i);
      return SVC_BAD_ARGUMENT;
    }
    // RecordSpan never returns a span larger than what is left, so offset stays at or below total
    // and the subtraction there cannot wrap. A count of 0 skips the loop and passes.
    offset += span;
  }
  return 0;
}

uint32_t WalkBatch(_tagSVC_ODS_SCAN* reply, ENTODS_SCAN_CALLBACK callback, uintptr_t user) {
  uint32_t status = CheckBatch(reply);
  if (status != 0) return status;
  uint8_t* packet = reinterpret_cast<uint8_t*>(reply);
  uint32_t offset = offsetof(_tagSVC_ODS_SCAN, reply.records);
  for (uint32_t i = 0; i < reply->reply.count; ++i) {
    uint32_t span = 0;
    // The result can be ignored here because CheckBatch has already measured this same record
    // successfully.
    RecordSpan(packet, offset, reply->header.commandLength, &span);
    status = callback(reinterpret_cast<_tagDTBOBJECT*>(packet + offset), user);
    if (status != 0) return status;
    offset += span;
  }
  return 0;
}

// One batch: its reply block is taken out of the connection and the
// command released before the callback sees the records. 0 or 2 from the
// service when every callback returned 0.
uint32_t ScanBatch(uint64_t connection, uint64_t scan, uint32_t subRequest, uint32_t flags,
                   const _tagDTBPATH_HDR* path, uint32_t length, ENTODS_SCAN_CALLBACK callback,
                   uintptr_t user) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(connection, ODS_SERVICE_ID, ODSCMD_SCAN, length, &packet);
  if (status != 0) return status;
  FillScan(reinterpret_cast<_tagSVC_ODS_SCAN*>(packet), subRequest, scan, flags, path);
  const uint32_t batch = SvcSubmitRequest(connection, &packet);
  // ODS_STATUS_LAST_BATCH is not a failure: that reply still carries records to walk.
  if (batch != 0 && batch != ODS_STATUS_LAST_BATCH) {
    PrvOdsTraceFailure(ODSCMD_SCAN, batch);
    SvcReleaseCommand(connection);
    return batch;
  }
  uint32_t capacity = 0;
  SvcGetConnectionBuffer(connection, &capacity, nullptr);
  // The length comes from the peer and later bounds the record walk, so it must not exceed the
  // buffer that really holds the reply.
  if (packet->commandLength > capacity) {
    Msg(ODS_TRACE, "Ods: Scan batch claims %lu bytes in a buffer of %lu", packet->commandLength,
        capacity);
    SvcReleaseCommand(connection);
    return SVC_BAD_ARGUMENT;
  }
  _tagSYSIO* fresh = nullptr;
  _tagSYSIO* kept = nullptr;
  status = SvcAllocateIOBuffer(0, packet->commandLength, &fresh);
  if (status == 0) status = SvcSwitchConnectionIOBuffer(connection, fresh, &kept);
  if (status != 0) {
    SvcReleaseIOBuffer(fresh);
    SvcReleaseCommand(connection);
    return status;
  }
  // From here the kept block belongs to this function and is released on every path, also when the
  // command's release fails and no record is walked.
  status = SvcReleaseCommand(connection);
  if (status == 0)
    status =
        WalkBatch(reinterpret_cast<_tagSVC_ODS_SCAN*>(SvcIOBufferPacket(kept)), callback, user);
  SvcReleaseIOBuffer(kept);
  // The batch status is passed on only after a clean walk, so 0 asks for another batch and
  // ODS_STATUS_LAST_BATCH ends the loop in EntOdsScanObjects.
  return status != 0 ? status : batch;
}

}  // namespace

uint32_t EntOdsAllocateScan(uint64_t connection, uint64_t task, uint64_t* scan) {
  if (!scan) return SVC_BAD_ARGUMENT;
  return PrvOdsCall<_tagSVC_ODS_SCAN>(
      connection, ODSCMD_SCAN, ODS_SCAN_LENGTH,
      offsetof(_tagSVC_ODS_SCAN, reply.scanHandle) + sizeof(uint64_t),
      [&](_tagSVC_ODS_SCAN* p) {
        FillScan(p, ODS_SCAN_ALLOCATE, 0, 0, nullptr);
        p->request.taskHandle = task;
      },
      [&](const _tagSVC_ODS_SCAN* p) { *scan = p->reply.scanHandle; });
}

uint32_t EntOdsScanObjects(uint64_t connection, uint64_t scan, uint32_t flags,
                           const _tagDTBPATH_HDR* path, ENTODS_SCAN_CALLBACK callback,
                           uintptr_t user) {
  if (!callback) return SVC_BAD_ARGUMENT;
  uint32_t length = 0;
  // The length is computed once and reused by every request of the scan, the end request included,
  // as they all carry the same path. A null path is refused here, before anything is sent.
  uint32_t status = PrvOdsPathRequestLength(ODS_SCAN_LENGTH, path, &length);
  if (status != 0) return status;
  uint32_t subRequest = ODS_SCAN_FIRST;
  do {
    status = ScanBatch(connection, scan, subRequest, flags, path, length, callback, user);
    subRequest = ODS_SCAN_NEXT;
  } while (status == 0);
  // The class drivers end their scan whatever stopped it; its status
  // changes nothing.
  PrvOdsCall<_tagSVC_ODS_SCAN>(connection, ODSCMD_SCAN, length, [&](_tagSVC_ODS_SCAN* p) {
    FillScan(p, ODS_SCAN_END, scan, 0, path);
  });
  return status == ODS_STATUS_LAST_BATCH ? 0 : status;
}

uint32_t EntOdsReleaseScan(uint64_t connection, uint64_t scan) {
  return PrvOdsCall<_tagSVC_ODS_SCAN>(
      connection, ODSCMD_SCAN, ODS_SCAN_LENGTH,
      [&](_tagSVC_ODS_SCAN* p) { FillScan(p, ODS_SCAN_RELEASE, scan, 0, nullptr); });
}
