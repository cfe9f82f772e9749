// Message texts by id (group << 16 | index) from the message catalogues.
#pragma once

#include "sup/sup_types.h"

// The text of a message id, or a marker text beginning with "*"; never null.
// Id 0 gives an empty text.
SVCAPI const char* SvcGetMessagePtr(uint32_t id);
