// The elapsed-time text of SvcGetElapsedTimeString with its message
// lookup passed in. Internal to the support library.
#pragma once

#include "sup/core/sup_types.h"

// lookup(message id) gives the format of one part (one 32-bit count);
// it must not return null. The text is cut to size bytes of whole
// characters (size 0 writes nothing).
void PrvFormatElapsedTime(uint32_t seconds, const char* (*lookup)(uint32_t id), uint32_t size,
                          char* buffer);
