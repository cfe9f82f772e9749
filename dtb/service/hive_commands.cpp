// Commands 19 (open, close, size or remove a hive), 20 (read) and 21
// (write). A handle serves only the connection that opened it.
#include <cstddef>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/hives.h"
#include "dtb/service/views.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_buffer.h"

namespace {

enum : uint32_t {
  kOpen = 0,
  kClose = 1,
  kSize = 2,
  kRemove = 3,
  // Must be the same owner kind that OpenHive in hives.cpp records, or the opener's own handles
  // would fail the check.
  kOwnerConnection = 0x40001,
  // Bytes of a read reply ahead of its data; a reply's whole length is this plus the bytes read.
  kReplyFixed = 52,
};

// Any peer could name any handle.
uint32_t CheckOwner(uint64_t connection, uint64_t hive) {
  // A request without a connection has no owner to compare, and OpenHive records none for it
  // either.
  if (!connection) return 0;
  return SvcCheckOwner(DTB_HIVE_HANDLE_TYPE, hive, kOwnerConnection, connection) == 0
             ? 0
             : DTB_STATUS_UNKNOWN_VIEW;
}

// The data a read reply has room for.
uint32_t ReadRoom(uint64_t connection) {
  uint32_t capacity = 0;
  _tagSYSCMD_HDR* buffer = nullptr;
  // A buffer of 4096 bytes leaves 4096 - 52 = 4044 for data; from 16432 bytes up, the limit is
  // DTB_HIVE_READ_MAX.
  if (connection && SvcGetConnectionBuffer(connection, &capacity, &buffer) == 0 &&
      capacity >= kReplyFixed && capacity - kReplyFixed < DTB_HIVE_READ_MAX)
    return capacity - kReplyFixed;
  return DTB_HIVE_READ_MAX;
}

}  // namespace

uint32_t PrvHiveCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_HIVE))) return 36;
  // Copied because the reply is written over the same packet.
  const _tagDTBCMD_HIVE request = *reinterpret_cast<_tagDTBCMD_HIVE*>(packet);
  // Starts as the caller's handle, so close and size send it back unchanged. DtbClsOpenHive
  // overwrites it, with 0 when the open fails.
  uint64_t hive = request.hive;
  uint32_t size = 0;
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) -> uint32_t {
    switch (request.subRequest) {
      case kOpen:
        return DtbClsOpenHive(r, &request.objectId, request.number, request.openMode, &hive);
      case kClose:
        if (uint32_t refused = CheckOwner(connection, hive)) return refused;
        return DtbClsCloseHive(r, hive);
      case kSize:
        if (uint32_t refused = CheckOwner(connection, hive)) return refused;
        return DtbClsGetHiveSize(r, hive, &size);
      // Removal names the hive by object and number, so there is no handle whose owner could be
      // checked.
      case kRemove:
        return DtbClsRemoveHive(r, &request.objectId, request.number);
      default:
        return 3;
    }
  });
  _tagDTBRPL_HIVE* reply = reinterpret_cast<_tagDTBRPL_HIVE*>(packet);
  reply->hive = hive;
  reply->size = size;
  SvcSetCommandLength(packet, sizeof(_tagDTBRPL_HIVE));
  return status;
}

uint32_t PrvReadHiveCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet) {
  const uint32_t fixed = offsetof(_tagDTBCMD_HIVE_DATA, data);
  if (!PrvRequestHolds(length, fixed)) return 36;
  const _tagDTBCMD_HIVE_DATA request = *reinterpret_cast<_tagDTBCMD_HIVE_DATA*>(packet);
  // Every early return below then carries no data. The request had to be copied first, since this
  // changes the packet.
  PrvSetReplyLength(packet, 0);
  if (request.length > ReadRoom(connection)) return 36;
  _tagDTBRPL_DATA* reply = reinterpret_cast<_tagDTBRPL_DATA*>(packet);
  // Goes in as the bytes asked and comes back as the bytes read: 100 delivered of 400 asked makes
  // a reply of 152 bytes.
  uint32_t read = request.length;
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    if (uint32_t refused = CheckOwner(connection, request.hive)) return refused;
    return DtbClsReadHiveEx(r, request.hive, request.offset, &read, reply->data);
  });
  if (status != 0) return status;
  reply->length = read;
  SvcSetCommandLength(packet, kReplyFixed + read);
  return 0;
}

uint32_t PrvWriteHiveCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  const uint32_t fixed = offsetof(_tagDTBCMD_HIVE_DATA, data);
  if (!PrvRequestHolds(length, fixed)) return 36;
  // Used in place, unlike in the other two commands, so the packet must stay untouched until the
  // data is written and the lengths are compared. That is why the reply length is set last.
  const _tagDTBCMD_HIVE_DATA* request = reinterpret_cast<_tagDTBCMD_HIVE_DATA*>(packet);
  uint32_t status = 0;
  // Bytes that did not arrive are never written.
  if (request->length > length - fixed) status = 36;
  uint32_t written = request->length;
  if (status == 0)
    status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
      if (uint32_t refused = CheckOwner(connection, request->hive)) return refused;
      return DtbClsWriteHive(r, request->hive, request->offset, &written, request->data);
    });
  // A write that reports success but took fewer bytes than asked is still a failure to the client.
  if (status == 0 && written < request->length) status = 19;
  PrvSetReplyLength(packet, 0);
  return status;
}
