/*
 * The order of the entries is the slot numbering, so moving one changes which command reaches it.
 * Slots 0 and 8 have no handler.
 */
#include "ods/service/command_table.h"

#include "ods/client/ods_commands.h"

const SYSSVC_HANDLER* PrvOdsCommandTable() {
  static const SYSSVC_HANDLER table[ODS_COMMAND_SLOTS] = {
      nullptr,
      PrvScanCommand,
      PrvObjectCommand,
      PrvReadBufferCommand,
      PrvWriteBufferCommand,
      PrvTaskPhaseCommand,
      PrvAllocateTaskCommand,
      PrvReleaseTaskCommand,
      nullptr,
      PrvAllocateDummyTaskCommand,
      PrvReleaseDummyTaskCommand,
  };
  return table;
}
