// The least form of the Basic Services sub-step whose service comes later.
// It returns 0.
#include "sup/core/startup_least.h"

#include <cstring>

#include "sup/core/global_data.h"

uint32_t PrvInitShellCommands() { return 0; }
uint32_t PrvDeinitShellCommands() { return 0; }
