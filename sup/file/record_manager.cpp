// The "Record Manager" start-up step: the lock of the record manager.
#include "sup/core/global_data.h"
#include "sup/core/resource_lock.h"
#include "sup/core/startup_steps.h"

uint32_t PrvInitRecordManager(uint64_t profile) {
  return SvcAllocateResourceLock("Sup: RecMgr Mutex", &SvcGetGlobalDataEx()->recordManagerLock);
}

uint32_t PrvDeinitRecordManager() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  SvcReleaseResourceLock(glb->recordManagerLock);
  glb->recordManagerLock = 0;
  return 0;
}
