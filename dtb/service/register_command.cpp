// Command 28: registration passes of a node and the registration of one
// driver instance. Only the process itself and a root login may register:
// a peer could otherwise take over another node's records.
#include <cstring>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/registration.h"
#include "dtb/service/views.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kBegin = 1,
  kEnd = 2,
  kRegister = 3,
  kEventBegin = 0x20007,
  kEventEnd = 0x20008,
};

// The login is looked at only for connections from outside the process. A connection that cannot
// be pinned is refused like one without a root login.
bool MayRegister(uint64_t connection) {
  if (PrvIsInProcessConnection(connection)) return true;
  PinnedConnection con(connection);
  if (con && con->login.rootLogin) return true;
  Msg(DTB_TRACE, "Dtb: Registration refused on connection %h without a root login", connection);
  return false;
}

void RaiseNodeEvent(uint32_t event, const _tagGuid& node) {
  _tagVariant value = {};
  value.type = VARIANT_GUID;
  memcpy(&value.value, &node, sizeof(node));
  SvcRaiseEvent(event, &value);
}

}  // namespace

// Checks the packet, copies it into a registration request, runs the pass or the registration
// under the catalog lock and writes the reply over the packet. The registration's own result
// travels in the reply's status; the return value is that of the unlock.
uint32_t PrvRegisterCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet) {
  // The passes (1, 2) are the 352 bytes before the name; an instance (3)
  // carries its name with its NUL after them.
  const uint32_t nameAt = offsetof(_tagDTBCMD_REGISTER, instanceName);
  // No field may be read before the length covers the whole fixed part.
  if (length < nameAt) return 36;
  const _tagDTBCMD_REGISTER* command = reinterpret_cast<_tagDTBCMD_REGISTER*>(packet);
  const uint32_t sub = command->subRequest;
  // The limit of 255 leaves room for the NUL in the 256-byte name buffer that strcpy fills below.
  if (sub == kRegister && !PrvTextInRequest(packet, length, nameAt, DTB_REG_NAME_SIZE - 1))
    return 36;
  if (!MayRegister(connection)) return 99;
  _tagDTBREGOBJ request = {};
  request.nodeGuid = command->nodeGuid;
  request.parentId = command->hostId;
  request.instance = command->instance;
  request.hostInstance = command->hostInstance;
  request.classId = command->classId;
  request.flags = command->state;
  request.instanceGuid = command->instanceGuid;
  request.status = command->lastStatus;
  memcpy(request.otherInfo, command->data, sizeof(request.otherInfo));
  memcpy(request.moduleName, command->moduleName, sizeof(request.moduleName));
  // The sender may have filled all 64 bytes without a NUL.
  request.moduleName[sizeof(request.moduleName) - 1] = 0;
  memcpy(request.text, command->text, sizeof(request.text));
  if (sub != kBegin && sub != kEnd && sub != kRegister) return 3;
  char name[DTB_REG_NAME_SIZE] = "";
  if (sub == kRegister) strcpy(name, command->instanceName);

  // Both node events are raised without the catalog lock: the begin event before it is taken, the
  // end event after it is given back, whatever the unlock returned.
  if (sub == kBegin) RaiseNodeEvent(kEventBegin, request.nodeGuid);
  PrvLockCatalog();
  if (sub == kBegin)
    DtbClsBeginRegistration(connection, &request.nodeGuid);
  else if (sub == kEnd)
    DtbClsEndRegistration(connection, &request.nodeGuid);
  else
    DtbClsRegisterObject(connection, &request, name);
  const uint32_t commit = PrvUnlockCatalog();
  if (sub == kEnd) RaiseNodeEvent(kEventEnd, request.nodeGuid);

  // The reply shares the packet's memory, so the command's fields must not be read from here on.
  // Only a registration has an id, state and status to report; the passes send zeros.
  _tagDTBRPL_REGISTER* reply = reinterpret_cast<_tagDTBRPL_REGISTER*>(packet);
  reply->objectId = sub == kRegister ? request.objectId : _tagGuid{};
  reply->state = sub == kRegister ? request.flags : 0;
  reply->status = sub == kRegister ? request.status : 0;
  SvcSetCommandLength(packet, sizeof(*reply));
  return commit;
}
