// The descriptions of the tracked blocks alive now, newest last. The walk
// holds the memory list's own lock: blocks are freed on other threads while
// a test looks.
#pragma once

#include <string>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/osd/osd_lock.h"

inline std::vector<std::string> TrackedBlockDescriptions() {
  std::vector<std::string> descriptions;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  OsdLockSemaphore(&glb->memoryLock, INFINITE);
  for (_tagSYSITEM* item = glb->memoryList.first; item; item = item->next) {
    char text[256] = "";
    SvcGetMemoryDescription(reinterpret_cast<_tagSYSMEM_HDR*>(item)->user, sizeof text, text,
                            nullptr);
    descriptions.emplace_back(text);
  }
  OsdUnlockSemaphore(&glb->memoryLock);
  return descriptions;
}
