// Object control and the read and write buffer commands, not served yet.
#pragma once

#include <cstdint>

#include "sup/service/service_registry.h"

uint32_t PrvObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet);
uint32_t PrvReadBufferCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvWriteBufferCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
