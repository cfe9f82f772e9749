#include "dtb/service/startup_least.h"

uint32_t PrvInitViews(uint64_t) { return 0; }
uint32_t PrvDeinitViews() { return 0; }
uint32_t PrvSetupObjects(void*) { return 0; }
uint32_t PrvRegInitialize() { return 0; }
uint32_t PrvRegDeinitialize() { return 0; }
uint32_t PrvInitConnectionManager(uint64_t) { return 0; }
uint32_t PrvDeinitConnectionManager() { return 0; }
