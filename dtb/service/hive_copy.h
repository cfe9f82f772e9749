// The hive copy of an object copy: every hive the source's map names, 0 to
// 4087 in order, into the same number of the target. REQUIRES: the catalog
// lock.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

// map is the source's hive map. A plain hive moves in 512 KiB chunks, a
// record hive record by record with its record size, its free list and
// header; other work runs after each chunk. The first failure ends the
// pass and is returned.
uint32_t PrvCopyHives(_tagDTBREQUEST* request, const _tagGuid* sourceId, const _tagGuid* targetId,
                      const uint8_t* map);
