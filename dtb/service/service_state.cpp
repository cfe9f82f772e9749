/*
 * Holds the service's single state object and the lock around it, counting nested locks so that
 * only the outermost unlock commits.
 */
#include "dtb/service/service_state.h"

#include "dtb/service/catalog_check.h"
#include "dtb/service/catalog_files.h"
#include "sup/core/resource_lock.h"

DtbServiceState& DtbState() {
  static DtbServiceState state;
  return state;
}

uint32_t PrvLockCatalog() {
  DtbServiceState& state = DtbState();
  uint32_t status = SvcLockResourceEx(state.lockHandle, state.lockRecord);
  if (status == 0) ++state.lockDepth;
  return status;
}

uint32_t PrvUnlockCatalog() {
  DtbServiceState& state = DtbState();
  uint32_t status = 0;
  // Commit and check run with the lock still held, so no other holder comes between them.
  if (state.lockDepth == 1 && (status = PrvCommitCatalogChange()) != 0) PrvCheckCatalog();
  if (state.lockDepth > 0) --state.lockDepth;
  uint32_t unlocked = SvcUnlockResourceEx(state.lockHandle, state.lockRecord);
  return status ? status : unlocked;
}
