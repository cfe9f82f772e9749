// The main database event handler: shutdown notices and the flush before
// an operating-system halt.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"

void PrvDatabaseEventHandler(uint32_t eventId, _tagVariant* data, _tagVariant* context);
void PrvSystemHalt();
