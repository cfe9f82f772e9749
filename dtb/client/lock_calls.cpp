// Object lock calls (command 13).
#include "dtb/client/lock_calls.h"

#include <cstring>

#include "dtb/client/view_frame.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Values of the subRequest field of command 13; both queries read the same reply.
enum : uint32_t { kQuery = 0, kQueryByConnection = 1, kLock = 2, kUnlock = 3 };

const uint32_t kNameField = sizeof(_tagDTBRPL_OBJECT_LOCK::userName);

// A name field of the reply, read only within its 256 bytes.
void CopyName(const char (&field)[kNameField], uint32_t size, char* out) {
  if (!out || size == 0) return;
  // The reply's field may fill all its bytes without a NUL. The copy has one byte more, so the
  // text ends before Utf8ncpy cuts it to the caller's size.
  char name[kNameField + 1];
  memcpy(name, field, kNameField);
  name[kNameField] = 0;
  Utf8ncpy(out, name, size);
}

// Where a query puts its results; each pointer may be null. Lock and unlock pass no Outputs at
// all, which tells Lock to stop at the status.
struct Outputs {
  uint32_t* locked;
  uint32_t userSize;
  char* user;
  uint32_t hostSize;
  char* host;
};

uint32_t Lock(uint64_t view, uint32_t subRequest, const _tagGuid* objectId,
              const Outputs* outputs) {
  if (!objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_OBJECT_LOCK, sizeof(_tagDTBCMD_SUB_OBJECT));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_SUB_OBJECT>();
    request->subRequest = subRequest;
    request->view = record->serverView;
    request->objectId = *objectId;
    status = command.Submit();
    if (status != 0 || !outputs) return status;
    uint32_t payload = 0;
    status = command.ReplyPayload(&payload);
    if (status != 0) return status;
    // The length is checked once for the whole reply before the first output is written, so a
    // short reply leaves all the caller's outputs untouched. The payload excludes the header,
    // hence the subtraction.
    if (payload < sizeof(_tagDTBRPL_OBJECT_LOCK) - SYS_CMD_HEADER_LENGTH) {
      Msg(DTB_TRACE, "Dtb: Lock reply of %lu bytes is short", payload);
      return uint32_t{SVC_BAD_ARGUMENT};
    }
    const auto* reply = command.As<_tagDTBRPL_OBJECT_LOCK>();
    if (outputs->locked) *outputs->locked = reply->locked;
    CopyName(reply->userName, outputs->userSize, outputs->user);
    CopyName(reply->hostName, outputs->hostSize, outputs->host);
    return 0u;
  });
}

}  // namespace

uint32_t EntLockObject(uint64_t view, const _tagGuid* objectId) {
  return Lock(view, kLock, objectId, nullptr);
}

uint32_t EntUnlockObject(uint64_t view, const _tagGuid* objectId) {
  return Lock(view, kUnlock, objectId, nullptr);
}

uint32_t EntGetObjectLock(uint64_t view, const _tagGuid* objectId, uint32_t* locked,
                          uint32_t userSize, char* user, uint32_t hostSize, char* host) {
  // The values go in by member order. The user and host pairs have the same types, so reordering
  // the fields of Outputs would swap the names without a compile error.
  Outputs outputs{locked, userSize, user, hostSize, host};
  return Lock(view, kQuery, objectId, &outputs);
}

uint32_t EntGetObjectLockByConn(uint64_t view, const _tagGuid* objectId, uint32_t* locked,
                                uint32_t userSize, char* user, uint32_t hostSize, char* host) {
  Outputs outputs{locked, userSize, user, hostSize, host};
  // Only the sub-request differs from EntGetObjectLock; the service works out whether the lock is
  // this connection's, and the client copies its answer.
  return Lock(view, kQueryByConnection, objectId, &outputs);
}
