// The exception filter of the programs: a crash dump of the process.
#pragma once

#include "sup/core/sup_types.h"

// Writes "kttrace.dmp" in the log directory (path-map entry 7) for the
// exception (null: no exception record) with OsdWriteMiniDump and returns
// its filter value, 1 (the handler runs).
SVCAPI uint32_t SvcExtExceptionHandler(EXCEPTION_POINTERS* exception);
