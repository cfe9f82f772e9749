// Operating-system layer of owner-only files (secrets such as keys).
#pragma once

#include "sup/core/sup_types.h"

// Creates the file (UTF-8 Windows path) with exactly length bytes, readable
// by its owner only; it appears complete or not at all. 0; 62 when it
// exists already (left as it is); otherwise the mapped error (default 19).
SVCAPI uint32_t OsdCreatePrivateFile(const char* path, const void* data, uint32_t length);
// Creates the folder (UTF-8 Windows path), open to its owner only. 0; 62
// when an entry of the name exists (left as it is); otherwise the mapped
// error (default 19).
SVCAPI uint32_t OsdCreatePrivateFolder(const char* path);
