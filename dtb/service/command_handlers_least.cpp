/*
 * Answers 3 without touching the packet, so commands without an operation can share one handler.
 */
#include "dtb/service/command_handlers_least.h"

uint32_t PrvCommandNotBuilt(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) { return 3; }
