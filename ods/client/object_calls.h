// Object streams on the object data stream service: allocate one for a
// task, open it on a catalog path, close and release it. One command
// exchange each (command 2).
//
// Status codes: 43 dead or missing connection, 36 a null argument or a
// reply too short for its fields, otherwise the service's status (36 for
// an open mode other than 1 or 3). Out-parameters keep their contents on
// failure.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup/core/sup_types.h"

SVCAPI uint32_t EntOdsAllocateObject(uint64_t connection, uint64_t task, uint64_t* object);
// mode: 1 backup (the client reads buffers), 3 restore (it writes them);
// compression 1 makes the service compress a backup's buffers. The path is
// copied whole.
SVCAPI uint32_t EntOdsOpenObject(uint64_t connection, uint64_t object, uint32_t mode,
                                 uint32_t flags, uint32_t compression, uint32_t option,
                                 const _tagDTBPATH_HDR* path);
// The close flags are OR-ed into the object's flags by the service.
SVCAPI uint32_t EntOdsCloseObject(uint64_t connection, uint64_t object, uint32_t flags);
SVCAPI uint32_t EntOdsReleaseObject(uint64_t connection, uint64_t object);
