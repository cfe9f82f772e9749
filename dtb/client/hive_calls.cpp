// Object hive calls (commands 19 to 21).
#include "dtb/client/hive_calls.h"

#include <cstring>

#include "dtb/client/view_frame.h"
#include "sup/core/status.h"
#include "sup/net/io_buffer.h"
#include "sup/trace/trace.h"

namespace {

// These numbers travel in the subRequest field of command 19, so they can't be renumbered on this
// side alone.
enum : uint32_t { kOpen = 0, kClose = 1, kSize = 2, kRemove = 3 };

const uint32_t kReadReplyFixed = offsetof(_tagDTBRPL_DATA, data);
const uint32_t kWriteFixed = offsetof(_tagDTBCMD_HIVE_DATA, data);

// The largest chunk whose command, fixed part included, fits the default
// buffer.
uint32_t Chunk(uint32_t fixed) {
  // A buffer no larger than the fixed part gives a chunk of 1 instead of a wrapped difference or
  // 0. The read and write loops need a chunk above 0 to get ahead.
  uint32_t buffer = 0;
  SvcGetDefaultBufferLength(&buffer);
  return buffer > fixed ? buffer - fixed : 1;
}

// Carries all four sub-requests; callers pass 0 for the fields their sub-request has no value for.
// A null answer means that only the status matters, and the reply's contents are then not looked
// at.
uint32_t Hive(uint64_t view, uint32_t subRequest, const _tagGuid* objectId, uint64_t hive,
              uint32_t openMode, uint32_t number, _tagDTBRPL_HIVE* answer) {
  if (!objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_HIVE, sizeof(_tagDTBCMD_HIVE));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_HIVE>();
    request->subRequest = subRequest;
    // The caller's view handle is not sent; the service gets its own handle from the view record.
    request->view = record->serverView;
    request->hive = hive;
    request->objectId = *objectId;
    request->openMode = openMode;
    request->number = number;
    status = command.Submit();
    if (status != 0 || !answer) return status;
    uint32_t payload = 0;
    status = command.ReplyPayload(&payload);
    if (status != 0) return status;
    // ReplyPayload is compared without the header, so the header length comes off the structure
    // size before the whole structure is copied.
    if (payload < sizeof(_tagDTBRPL_HIVE) - SYS_CMD_HEADER_LENGTH) {
      Msg(DTB_TRACE, "Dtb: Hive reply of %lu bytes is short", payload);
      // The braces give this return the type uint32_t, which the lambda's other returns have; a
      // bare enumerator could break the deduced return type.
      return uint32_t{SVC_BAD_ARGUMENT};
    }
    *answer = *command.As<_tagDTBRPL_HIVE>();
    return 0u;
  });
}

}  // namespace

uint32_t EntOpenObjectHive(uint64_t view, const _tagGuid* objectId, uint32_t number,
                           uint32_t openMode, uint64_t* hive) {
  if (!hive) return SVC_BAD_ARGUMENT;
  _tagDTBRPL_HIVE answer;
  uint32_t status = Hive(view, kOpen, objectId, 0, openMode, number, &answer);
  // The caller's handle is written only on success, since answer is not filled otherwise.
  if (status == 0) *hive = answer.hive;
  return status;
}

uint32_t EntCloseObjectHive(uint64_t view, const _tagGuid* objectId, uint64_t hive) {
  return Hive(view, kClose, objectId, hive, 0, 0, nullptr);
}

uint32_t EntGetObjectHiveSize(uint64_t view, const _tagGuid* objectId, uint64_t hive,
                              uint32_t* size) {
  if (!size) return SVC_BAD_ARGUMENT;
  _tagDTBRPL_HIVE answer;
  uint32_t status = Hive(view, kSize, objectId, hive, 0, 0, &answer);
  if (status == 0) *size = answer.size;
  return status;
}

uint32_t EntRemoveObjectHive(uint64_t view, const _tagGuid* objectId, uint32_t number) {
  return Hive(view, kRemove, objectId, 0, 0, number, nullptr);
}

uint32_t EntReadObjectHiveEx(uint64_t view, const _tagGuid*, uint64_t hive, uint32_t offset,
                             uint32_t* length, void* buffer) {
  if (!length || (!buffer && *length != 0)) return SVC_BAD_ARGUMENT;
  // Kept outside the lambda so that the count survives a failing chunk. If the view call fails
  // before any chunk arrives, the caller gets 0.
  uint32_t total = 0;
  uint32_t status = PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    const uint32_t chunk = Chunk(kReadReplyFixed);
    uint32_t remaining = *length;
    // A read request has the layout of a write request without data, hence kWriteFixed. With
    // *length 0 the command is allocated but the loop sends nothing.
    uint32_t status = command.Allocate(DTBCMD_READ_HIVE, kWriteFixed);
    while (status == 0 && remaining != 0) {
      uint32_t wanted = remaining < chunk ? remaining : chunk;
      // Request and reply share one buffer, so the last reply has overwritten the request and it
      // is built anew for each chunk.
      status = command.Reset(DTBCMD_READ_HIVE, kWriteFixed);
      if (status != 0) break;
      auto* request = command.As<_tagDTBCMD_HIVE_DATA>();
      request->view = record->serverView;
      request->hive = hive;
      request->length = wanted;
      request->offset = offset;
      status = command.Submit();
      uint32_t payload = 0;
      if (status == 0) status = command.ReplyPayload(&payload);
      if (status != 0) break;
      const auto* reply = command.As<_tagDTBRPL_DATA>();
      // A payload too short for the length field becomes UINT32_MAX, which fails the first test
      // below before the subtraction in the second could wrap. A payload of 10 holds at most 6
      // data bytes, so a reply claiming 8 is refused.
      uint32_t got = payload < sizeof(reply->length) ? UINT32_MAX : reply->length;
      if (got > wanted || got > payload - sizeof(reply->length)) {
        Msg(DTB_TRACE, "Dtb: Hive read of %lu bytes answered %lu in a reply of %lu", wanted, got,
            payload);
        status = SVC_BAD_ARGUMENT;
        break;
      }
      memcpy(static_cast<uint8_t*>(buffer) + total, reply->data, got);
      total += got;
      offset += got;
      remaining -= got;
      // A short chunk ends the read with status 0. For 20000 bytes the chunks are 16380 and 3620;
      // if the second brings only 100, *length becomes 16480.
      if (got != wanted) break;
    }
    return status;
  });
  *length = total;
  return status;
}

uint32_t EntReadObjectHive(uint64_t view, const _tagGuid* objectId, uint64_t hive, uint32_t offset,
                           uint32_t length, void* buffer) {
  uint32_t got = length;
  uint32_t status = EntReadObjectHiveEx(view, objectId, hive, offset, &got, buffer);
  // A short read is told apart only when the status is 0; the bytes that came are in the buffer
  // all the same.
  if (status == 0 && got != length) return DTB_HIVE_SHORT_READ;
  return status;
}

uint32_t EntWriteObjectHive(uint64_t view, const _tagGuid*, uint64_t hive, uint32_t offset,
                            uint32_t length, const void* data) {
  if (length == 0) return 0;
  if (!data) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t chunk = Chunk(kWriteFixed);
    // Trimming the chunk keeps the allocation as small as the data allows, and no later Reset asks
    // for more than was allocated. 20000 bytes go out as 16360 and 3640.
    if (length < chunk) chunk = length;
    const uint8_t* at = static_cast<const uint8_t*>(data);
    uint32_t remaining = length;
    uint32_t status = command.Allocate(DTBCMD_WRITE_HIVE, kWriteFixed + chunk);
    while (status == 0 && remaining != 0) {
      uint32_t n = remaining < chunk ? remaining : chunk;
      status = command.Reset(DTBCMD_WRITE_HIVE, kWriteFixed + n);
      if (status != 0) break;
      auto* request = command.As<_tagDTBCMD_HIVE_DATA>();
      request->view = record->serverView;
      request->hive = hive;
      request->length = n;
      request->offset = offset;
      memcpy(request->data, at, n);
      status = command.Submit();
      // These steps also run after a failed Submit, but the loop then ends on the status. Chunks
      // sent earlier are not taken back, and the caller learns only the status.
      at += n;
      offset += n;
      remaining -= n;
    }
    return status;
  });
}
