#include "dtb/service/command_table.h"

#include "dtb/client/commands.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/command_handlers_least.h"

namespace {

struct Table {
  SYSSVC_HANDLER slots[DTB_COMMAND_SLOTS] = {};
  Table() {
    const uint32_t used[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 19, 20, 21,
                             22, 23, 24, 25, 28, 29, 30, 31, 35, 49, 56, 57, 58, 59, 60, 61, 64};
    static_assert(sizeof(used) / sizeof(used[0]) == 35, "35 commands");
    for (uint32_t command : used) slots[command] = PrvCommandNotBuilt;
    slots[DTBCMD_VIEW] = PrvViewCommand;
    slots[DTBCMD_GET_OBJECT] = PrvGetObjectCommand;
    slots[DTBCMD_CHILD_OBJECT] = PrvChildObjectCommand;
    slots[DTBCMD_FIND_OBJECT] = PrvFindObjectCommand;
    slots[DTBCMD_ADD_OBJECT] = PrvAddObjectCommand;
    slots[DTBCMD_UPDATE_OBJECT] = PrvUpdateObjectCommand;
    slots[DTBCMD_GET_PROPERTY] = PrvGetPropertyCommand;
    slots[DTBCMD_CURSOR] = PrvCursorCommand;
    slots[DTBCMD_FILTER] = PrvFilterCommand;
  }
};

}  // namespace

const SYSSVC_HANDLER* PrvDtbCommandTable() {
  static const Table table;
  return table.slots;
}
