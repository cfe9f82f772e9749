// Tasks on the object data stream service: allocate and release, dummy
// tasks, and the phase requests. Each call is one command exchange on the
// connection (its lock held for the exchange); the service ties a task to
// the connection that allocated it.
//
// Status codes: 43 dead or missing connection, 36 a null argument or a
// reply too short for its fields, otherwise the service's status (3 for a
// phase or command it does not serve). Out-parameters keep their contents
// on failure.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup/core/sup_types.h"

// Command 6: a task for the job object, authenticated with the ticket,
// whose catalog view connects to the server-side view handle.
SVCAPI uint32_t EntOdsAllocateTask(uint64_t connection, const _tagGuid* jobId, uint64_t first,
                                   uint64_t viewHandle, uint64_t second, uint32_t word,
                                   const _tagDTBTKT* ticket, uint64_t* task);
// Command 7; the service ignores a second release of one task.
SVCAPI uint32_t EntOdsReleaseTask(uint64_t connection, uint64_t task, uint32_t word);
// Command 8, which the service does not serve (3).
SVCAPI uint32_t EntOdsRunBackupTask(uint64_t connection, uint64_t task, uint32_t word);
// Command 9: a task not tied to a job, for the client view's server-side
// view; the view is pinned for the call (its pin failure is returned).
SVCAPI uint32_t EntOdsAllocateDummyTask(uint64_t connection, uint64_t view,
                                        const _tagDTBTKT* ticket, uint64_t* task);
// Command 10.
SVCAPI uint32_t EntOdsReleaseDummyTask(uint64_t connection, uint64_t task);

// Command 5, one phase of the task each.
SVCAPI uint32_t EntOdsSnapBegin(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsSnapEnd(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsBackupBegin(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsBackupEnd(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsBackupInitialize(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsRestoreBegin(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsRestoreEnd(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsVerifyBegin(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsVerifyEnd(uint64_t connection, uint64_t task);
SVCAPI uint32_t EntOdsRestoreSelection(uint64_t connection, uint64_t task);
