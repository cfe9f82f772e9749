/*
 * Answers object control and both buffer commands with status 3, leaving the packet and its length
 * untouched.
 */
#include "ods/service/object_commands_least.h"

uint32_t PrvObjectCommand(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) { return 3; }

uint32_t PrvReadBufferCommand(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) { return 3; }

uint32_t PrvWriteBufferCommand(_tagSYSINS*, uint64_t, uint32_t, _tagSYSCMD_HDR*) { return 3; }
