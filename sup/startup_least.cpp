// The least forms of the Basic Services sub-steps whose services come
// later. Each returns 0.
#include "sup/startup_least.h"

#include <cstring>

#include "sup/global_data.h"
#include "sup/path_map.h"

uint32_t PrvInitThreads() { return 0; }
uint32_t PrvDeinitThreads() { return 0; }

uint32_t PrvInitSockets() { return 0; }
uint32_t PrvDeinitSockets() { return 0; }

uint32_t PrvInitFiles() { return 0; }
uint32_t PrvDeinitFiles() {
  PrvReleasePathMap();
  return 0;
}

uint32_t PrvInitWorkPool() { return 0; }
uint32_t PrvDeinitWorkPool() { return 0; }

uint32_t PrvInitTimerService() { return 0; }
uint32_t PrvDeinitTimerService() { return 0; }

uint32_t PrvInitMacros() { return 0; }
uint32_t PrvDeinitMacros() { return 0; }

uint32_t PrvInitShellCommands() { return 0; }
uint32_t PrvDeinitShellCommands() { return 0; }

uint32_t SvcInitializeGlobal() { return 0; }
uint32_t SvcDeinitializeGlobal() { return 0; }

uint32_t PrvInitLanguage() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  memset(glb->language, 0, sizeof(glb->language));
  memcpy(glb->language, "eng", 3);
  return 0;
}
uint32_t PrvDeinitLanguage() { return 0; }

uint32_t PrvInitMessages() { return 0; }
uint32_t PrvDeinitMessages() { return 0; }

uint32_t PrvInitAttributeBuffers() { return 0; }
uint32_t PrvDeinitAttributeBuffers() { return 0; }
