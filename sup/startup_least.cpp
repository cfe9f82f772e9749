// The least forms of the Basic Services sub-steps whose services come
// later. Each returns 0.
#include "sup/startup_least.h"

#include <cstring>

#include "sup/global_data.h"

uint32_t PrvInitShellCommands() { return 0; }
uint32_t PrvDeinitShellCommands() { return 0; }

uint32_t PrvInitAttributeBuffers() { return 0; }
uint32_t PrvDeinitAttributeBuffers() { return 0; }
