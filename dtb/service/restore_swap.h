// A restore leaves its copies of the catalog files as "rst <name>": at the
// next start the current files and their logs go and the copies take their
// names.
#pragma once

#include <cstdint>

#include "dtb/service/service_state.h"

// Swaps the restored copies in, in the database directory (whose host-side
// name directory is used for the failure texts). names are the five
// catalog files' names, whose logs the swap deletes with them. A swap
// interrupted after its first rename is finished without deleting again.
uint32_t PrvSwapRestoredFiles(const char* directory, const char* const names[DTB_FILE_COUNT]);
