// The command table of service 0x33040404 and its handlers.
#pragma once

#include <cstdint>

#include "sup/service/service_registry.h"

// Declares the handlers, the table that lists them and its slot count, which the module's driver
// entry passes to the dispatcher together. A handler is given the requesting connection, the
// request's length and its packet, and returns a status.
enum : uint32_t { ODS_COMMAND_SLOTS = 11 };

// The array is sized by ODS_COMMAND_SLOTS: a twelfth entry does not compile until the count is
// raised, and raising the count alone leaves null slots at the end.
const SYSSVC_HANDLER* PrvOdsCommandTable();

uint32_t PrvScanCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet);
uint32_t PrvObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet);
uint32_t PrvReadBufferCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvWriteBufferCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
uint32_t PrvTaskPhaseCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet);
uint32_t PrvAllocateTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet);
uint32_t PrvReleaseTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
uint32_t PrvAllocateDummyTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                     _tagSYSCMD_HDR* packet);
uint32_t PrvReleaseDummyTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet);
