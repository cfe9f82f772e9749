// Least form of the profile file functions the instance loaders use, until
// the profile file engine exists: a named profile opens as a handle on the
// (empty) profile image, and no section has key lines.
#pragma once

#include "sup/sup_types.h"

// Opens the profile file name in path-map entry index (override text may be
// null); close it with SvcCloseProfile. The handle table's status.
SVCAPI uint32_t SvcOpenProfile(uint32_t index, const char* fileName, const char* overrideText,
                               uint64_t* handle);
// The first key line of the section: key and value copied (cut to their
// buffer sizes), *lineId its position. 64 when the section has none.
SVCAPI uint32_t SvcFindFirstProfileKeyInSection(uint64_t handle, const char* section,
                                                uint32_t keySize, char* key, uint32_t valueSize,
                                                char* value, uint32_t* lineId);
// The key line after *lineId in its section; 64 at the end.
SVCAPI uint32_t SvcFindNextProfileKeyInSection(uint64_t handle, uint32_t keySize, char* key,
                                               uint32_t valueSize, char* value, uint32_t* lineId);
