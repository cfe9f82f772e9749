// Catalog object ids: {4098, database id, serial number, record id}; 16
// zero bytes are the invalid id, {4098, 0, 0, 0xFFFF0000 + n} a fixed id of
// a well-known object. The local functions keep no state.
#pragma once

#include "dtb/client/commands.h"

// Copies 16 bytes. Returns 0.
SVCAPI uint32_t EntPutObjectId(const _tagGuid* source, void* destination);
// 0 when word 0 is 4098 and word 3 is not 0xFFFFFFFF; else 1004 (also for
// a null pointer).
SVCAPI uint32_t EntCheckObjectId(const _tagGuid* id);
// 16 zero bytes. Returns 0.
SVCAPI uint32_t EntInvalidateObjectId(_tagGuid* id);
// Zeroes the first three words (12 bytes) of an instance id. Returns 0.
SVCAPI uint32_t EntInvalidateInstanceId(void* instanceId);
// {4098, 0, 0, value}. Returns 0; the Ex form returns the id.
SVCAPI uint32_t EntGetFixedObjectId(uint32_t value, _tagGuid* id);
SVCAPI _tagGuid* EntGetFixedObjectIdEx(_tagGuid* id, uint32_t value);

// Command 49 through the view: the id becomes the service's answer (left
// as it was on failure). The view frame's and the service's statuses.
SVCAPI uint32_t EntNormalizeObjectId(uint64_t view, _tagGuid* id);
// The fixed id of value, then EntNormalizeObjectId on it.
SVCAPI uint32_t EntNormalizeObjectIdEx(uint64_t view, uint32_t value, _tagGuid* id);
