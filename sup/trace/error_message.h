// Texts of the function layer's status codes.
#pragma once

#include "sup/core/sup_types.h"

// The text of a status code: message 41 << 16 | code, or the generic text
// (message 0x28004C) when the catalogue has none. Never null.
SVCAPI const char* SvcGetErrorMessage(uint32_t code);
