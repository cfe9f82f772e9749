// The Registration Manager start-up step until the registration service
// exists.
#include "sup/core/startup_steps.h"

uint32_t PrvInitRegistration(uint64_t profile) { return 0; }
uint32_t PrvDeinitRegistration() { return 0; }
