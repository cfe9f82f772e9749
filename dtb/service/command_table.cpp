/*
 * Maps catalog command ids to handlers and runs the one a service request names.
 * PrvDispatchCatalogCommand first asks PrvCheckCommandAccess about the connection, then hands the
 * table to SvcDispatchService. When access is refused or the slot is empty, it cuts the reply to
 * its header so that the request is not echoed back.
 */
#include "dtb/service/command_table.h"

#include "dtb/client/commands.h"
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/login.h"
#include "sup/core/variant_qword.h"

namespace {

// Slots are indexed by command id and start out null; a null slot marks a command that is not
// served.
struct Table {
  SYSSVC_HANDLER slots[DTB_COMMAND_SLOTS] = {};
  Table() {
    slots[DTBCMD_VIEW] = PrvViewCommand;
    slots[DTBCMD_GET_OBJECT] = PrvGetObjectCommand;
    slots[DTBCMD_CHILD_OBJECT] = PrvChildObjectCommand;
    slots[DTBCMD_FIND_OBJECT] = PrvFindObjectCommand;
    slots[DTBCMD_ADD_OBJECT] = PrvAddObjectCommand;
    slots[DTBCMD_COPY_OBJECT] = PrvCopyObjectCommand;
    slots[DTBCMD_DELETE_OBJECT] = PrvDeleteObjectCommand;
    slots[DTBCMD_MOVE_OBJECT] = PrvMoveObjectCommand;
    slots[DTBCMD_RENAME_OBJECT] = PrvRenameObjectCommand;
    slots[DTBCMD_UPDATE_OBJECT] = PrvUpdateObjectCommand;
    slots[DTBCMD_DELETE_PROPERTIES] = PrvDeletePropertiesCommand;
    slots[DTBCMD_GET_PROPERTY] = PrvGetPropertyCommand;
    slots[DTBCMD_PUT_PROPERTY] = PrvPutPropertyCommand;
    slots[DTBCMD_HIVE] = PrvHiveCommand;
    slots[DTBCMD_READ_HIVE] = PrvReadHiveCommand;
    slots[DTBCMD_WRITE_HIVE] = PrvWriteHiveCommand;
    slots[DTBCMD_CURSOR] = PrvCursorCommand;
    slots[DTBCMD_FILTER] = PrvFilterCommand;
    slots[DTBCMD_CONTROL_OBJECT] = PrvControlObjectCommand;
    slots[DTBCMD_OBJECT_LOCK] = PrvObjectLockCommand;
    slots[DTBCMD_SELECT] = PrvSelectCommand;
    slots[DTBCMD_SELECTION_POINTS] = PrvSelectionPointsCommand;
    slots[DTBCMD_CHANGE_PASSWORD] = PrvChangePasswordCommand;
    slots[DTBCMD_LOGIN] = PrvLoginCommand;
    slots[DTBCMD_LOGOUT] = PrvLogoutCommand;
    slots[DTBCMD_GET_TICKET] = PrvGetTicketCommand;
    slots[DTBCMD_TICKET_LOGIN] = PrvTicketLoginCommand;
    slots[DTBCMD_NORMALIZE_ID] = PrvNormalizeIdCommand;
    slots[DTBCMD_REGISTER] = PrvRegisterCommand;
    slots[DTBCMD_GET_PATH] = PrvGetPathCommand;
    slots[DTBCMD_MAP_PATH] = PrvMapPathCommand;
    slots[DTBCMD_PATH_FROM_DISPLAY] = PrvPathFromDisplayCommand;
    slots[DTBCMD_EXPAND_DISPLAY] = PrvExpandDisplayCommand;
    slots[DTBCMD_HOST_FROM_DISPLAY] = PrvHostFromDisplayCommand;
    slots[DTBCMD_LOAD_OBJECT] = PrvLoadObjectCommand;
  }
};

}  // namespace

const SYSSVC_HANDLER* PrvDtbCommandTable() {
  // Built on the first call and constant afterwards; C++ makes this initialisation happen once
  // even when threads race to it, so readers need no lock.
  static const Table table;
  return table.slots;
}

// The arguments are connection, command id, length and packet, in that order. A null array gives
// 36 before anything is read.
uint32_t PrvDispatchCatalogCommand(_tagSYSINS* instance, _tagVariant* arguments) {
  if (!arguments) return 36;
  const uint32_t command = arguments[1].value.u32;
  // The range test must come first, as it guards the index: id 74 is refused without reading past
  // slot 73.
  const bool served = command < DTB_COMMAND_SLOTS && PrvDtbCommandTable()[command];
  // Also runs for commands that are not served, so a refused connection gets the access status
  // rather than the dispatcher's.
  uint32_t status = PrvCheckCommandAccess(VariantQword(arguments[0]), command);
  if (status == 0) {
    status = SvcDispatchService(instance, DTB_COMMAND_SLOTS, PrvDtbCommandTable(), arguments);
    // The handler has set its own reply length, which must not be overwritten below.
    if (served) return status;
  }
  // No handler ran: none of the request goes back.
  if (auto* packet = static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr))
    PrvSetReplyLength(packet, 0);
  return status;
}
