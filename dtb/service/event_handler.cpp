/*
 * Handles three database events: two raise the shared shutdown flag, one of them also flushing the
 * record caches, and the third passes through the catalog lock.
 */
#include "dtb/service/event_handler.h"

#include <atomic>

#include "dtb/service/service_state.h"
#include "sup/file/record_file.h"
#include "sup/trace/trace.h"

namespace {

void SetShuttingDown() { __atomic_store_n(&DtbState().shuttingDown, 1u, __ATOMIC_SEQ_CST); }

}  // namespace

void PrvSystemHalt() {
  PrvLockCatalog();
  Msg(DTB_TRACE,
      "Dtb: Os reported that a shutdown is going to happen, initiating full system halt");
  SvcFlushAllRecordCaches();
  Msg(DTB_TRACE, "Dtb: Full system halt complete");
  PrvUnlockCatalog();
}

void PrvDatabaseEventHandler(uint32_t eventId, _tagVariant*, _tagVariant*) {
  switch (eventId) {
    case 0x10013:
      SetShuttingDown();
      break;
    case 0x10017:
      // Taking the lock and letting it go waits until its current holder is done.
      PrvLockCatalog();
      PrvUnlockCatalog();
      break;
    case 0x40006:
      SetShuttingDown();
      PrvSystemHalt();
      break;
    default:
      break;
  }
}
