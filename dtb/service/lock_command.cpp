// Command 13: lock queries, lock and unlock.
#include <cstring>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/object_locks.h"

// The sub-request picks one of four lock operations, and an unknown one gives 3. Once the length
// check has passed, the full reply is sent whatever the status.
uint32_t PrvObjectLockCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_SUB_OBJECT))) {
    PrvSetReplyLength(packet, 0);
    return 36;
  }
  // The reply is laid over the same packet, so the request is copied out first.
  const _tagDTBCMD_SUB_OBJECT request = *reinterpret_cast<_tagDTBCMD_SUB_OBJECT*>(packet);
  uint32_t locked = 0;
  // Zeroed because locking, unlocking and an unknown sub-request do not fill them, yet they are
  // copied into the reply whole.
  char user[DTB_LOCK_NAME_SIZE] = {}, host[DTB_LOCK_NAME_SIZE] = {};
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) -> uint32_t {
    switch (request.subRequest) {
      case DTB_LOCK_GET:
        return DtbClsGetObjectLock(r, &request.objectId, &locked, sizeof(user), user, sizeof(host),
                                   host);
      case DTB_LOCK_GET_BY_CONNECTION:
        return DtbClsGetObjectLockByConn(r, &request.objectId, &locked, sizeof(user), user,
                                         sizeof(host), host);
      case DTB_LOCK_LOCK:
        return DtbClsLockObject(r, &request.objectId);
      case DTB_LOCK_UNLOCK:
        return DtbClsUnlockObject(r, &request.objectId);
      default:
        return 3;
    }
  });
  auto* reply = reinterpret_cast<_tagDTBRPL_OBJECT_LOCK*>(packet);
  reply->locked = locked;
  memcpy(reply->userName, user, sizeof(user));
  memcpy(reply->hostName, host, sizeof(host));
  // The reply length counts only what follows the header.
  PrvSetReplyLength(packet, sizeof(_tagDTBRPL_OBJECT_LOCK) - sizeof(_tagSYSCMD_HDR));
  return status;
}
