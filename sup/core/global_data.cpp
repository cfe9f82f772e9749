/*
 * Holds the one static record and lends out its address, with a lock inside the record itself for
 * guarding shared changes.
 */
#include "sup/core/global_data.h"

#include "sup/osd/osd_lock.h"

static _tagSYSGLB g_global;

_tagSYSGLB* SvcGetGlobalDataEx() { return &g_global; }

_tagSYSGLB* SvcGetGlobalData(_tagSYSGLB** out) {
  if (out) *out = &g_global;
  return &g_global;
}

uint32_t SvcLockGlobalData() {
  OsdLockSemaphore(&g_global.globalLock, INFINITE);
  return 0;
}

uint32_t SvcUnlockGlobalData() {
  OsdUnlockSemaphore(&g_global.globalLock);
  return 0;
}

uint32_t PrvInitGlobalDataLock() {
  // Set first, as the allocate call receives nothing but this lock record.
  g_global.globalLock.kind = SYSSEM_LOCK;
  return OsdAllocateSemaphore(&g_global.globalLock);
}

uint32_t PrvDeinitGlobalDataLock() {
  OsdReleaseSemaphore(&g_global.globalLock);
  return 0;
}
