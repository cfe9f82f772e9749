// Closing open hives. Hives are opened by the hive family; until then a
// hive handle's data is only the file (0x30001) or record file (0x30002)
// it has open, and closing one closes that file and frees the handle.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t { DTB_HIVE_HANDLE_TYPE = 0x30001, DTB_RECORD_HIVE_HANDLE_TYPE = 0x30002 };

struct _tagDTBHIVE {
  uint64_t file;  // file handle, or record-file handle for a record hive
};

// The handle table's code when the hive is not open.
DTBAPI uint32_t DtbClsCloseHive(uint64_t hive);
DTBAPI uint32_t DtbClsCloseRecordHive(uint64_t hive);
