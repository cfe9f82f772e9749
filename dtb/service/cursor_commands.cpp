// Commands 31 (cursors) and 4 (first or next child).
#include "dtb/service/child_iteration.h"
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"

namespace {

// The values overlap because there are two sets: the first four are sub-requests of command 31,
// the last two of command 4, so 0 means allocate in one and first child in the other.
enum : uint32_t {
  kAllocate = 0,
  kRelease = 1,
  kPush = 2,
  kPop = 3,
  kFirstChild = 0,
  kNextChild = 1
};

}  // namespace

uint32_t PrvCursorCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_CURSOR))) return 36;
  // Copied out because the reply is written over the same packet.
  const _tagDTBCMD_CURSOR request = *reinterpret_cast<_tagDTBCMD_CURSOR*>(packet);
  uint64_t cursor = request.cursor;
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) -> uint32_t {
    switch (request.subRequest) {
      case kAllocate:
        return DtbClsAllocateCursor(connection, &cursor);
      case kRelease:
        // DtbClsReleaseCursor takes no connection, so ownership has to be settled here before the
        // handle goes.
        if (uint32_t status = PrvCheckCursorOwner(connection, cursor)) return status;
        return DtbClsReleaseCursor(cursor);
      case kPush:
        return DtbClsPushPosition(r, cursor);
      case kPop:
        return DtbClsPopPosition(r, cursor);
      default:
        return 3;
    }
  });
  // If the request fails before the lambda runs, cursor still holds the caller's value, and a
  // failed allocation must answer 0 rather than that leftover. The other sub-requests echo the
  // handle they were given, even on failure.
  reinterpret_cast<_tagDTBRPL_HANDLE*>(packet)->handle =
      (status == 0 || request.subRequest != kAllocate) ? cursor : 0;
  PrvSetReplyLength(packet, sizeof(uint64_t));
  return status;
}

uint32_t PrvChildObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_CHILD_OBJECT)))
    return PrvFailWithHeader(packet, 36);
  const _tagDTBCMD_CHILD_OBJECT request = *reinterpret_cast<_tagDTBCMD_CHILD_OBJECT*>(packet);
  if (uint32_t status = DtbClsCheckValidOptions(request.options))
    return PrvFailWithHeader(packet, status);
  const uint32_t options = request.options | DTB_CLIENT;
  _tagDTBOBJECT_WHOLE object;
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) -> uint32_t {
    // Only the first-child call uses the parent; the next-child call goes by what the cursor
    // holds.
    _tagGuid parent = request.parentId;
    switch (request.subRequest) {
      case kFirstChild:
        return DtbClsGetFirstChildObject(r, request.cursor, &parent, options, &object.object);
      case kNextChild:
        return DtbClsGetNextChildObject(r, request.cursor, options, &object.object);
      default:
        return 3;
    }
  });
  // The object travels back only on success; a failure leaves a reply length of 0.
  PrvSetReplyLength(packet, status == 0 ? PrvPutObjectReply(packet, &object) : 0);
  return status;
}
