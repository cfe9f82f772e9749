// Operating-system layer of crash dumps. The host has no minidump writer:
// a dump here is a text file of the process, the exception, its threads,
// its modules and the calling thread's stack, readable by its owner only.
#pragma once

#include "sup/core/sup_types.h"

// What the dump is written for: an exception code and where it arose.
struct _tagSYSEXCEPTION {
  uint32_t code;
  uint64_t address;
};

enum : uint32_t { SVC_EXCEPTION_ACCESS_VIOLATION = 0xC0000005 };

// Writes a dump of the running process, as an access violation raised
// here would. The dump's status; "Error creating dump file" is traced at
// CRITICAL when it failed.
SVCAPI uint32_t OsdCreateDump(const char* path);
// Writes the dump of the process for the exception into the file path
// (replaced), with the dump type of SvcGetDumpFlags. *status: 0; the
// mapped error (default 17) when the file cannot be created; 36 when
// writing fails. Returns 1 (the handler of a guarded block runs).
SVCAPI uint32_t OsdWriteMiniDump(const char* path, const _tagSYSEXCEPTION* exception,
                                 uint32_t* status);
