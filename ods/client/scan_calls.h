// Scans of the objects below a catalog path on the object data stream
// service (command 1): allocate a scan for a task, walk its batches with a
// callback, release it.
//
// Status codes: 43 dead or missing connection, 36 a null argument or a
// reply that does not hold what it claims, otherwise the service's status
// or the callback's result. Out-parameters keep their contents on failure.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup/core/sup_types.h"

// One object record of a batch, valid only for the call; non-zero stops
// the scan with that result.
typedef uint32_t (*ENTODS_SCAN_CALLBACK)(_tagDTBOBJECT* record, uintptr_t user);

SVCAPI uint32_t EntOdsAllocateScan(uint64_t connection, uint64_t task, uint64_t* scan);
// Asks for the first batch, then the next while a batch ends with 0, and
// hands each record to the callback with the connection free, so the
// callback may send commands on it. A batch is walked only when its count
// and every record lie inside the reply. The end request goes out however
// the loop stopped. 0 after the last batch (status 2), else what stopped it.
SVCAPI uint32_t EntOdsScanObjects(uint64_t connection, uint64_t scan, uint32_t flags,
                                  const _tagDTBPATH_HDR* path, ENTODS_SCAN_CALLBACK callback,
                                  uintptr_t user);
SVCAPI uint32_t EntOdsReleaseScan(uint64_t connection, uint64_t scan);
