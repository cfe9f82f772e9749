// Least form of the operating-system symbols until the node functions
// exist: the short names of this machine's OS type, most general first.
#pragma once

#include "sup/sup_types.h"

// A count and up to 16 names; the pointers after the last are null.
struct _tagSYSOSSYMBOLS {
  uint32_t count;
  const char* symbols[16];
};

// Fills the record for the OS type of the process data. 0; 36 for null.
SVCAPI uint32_t SvcGetOSSymbols(_tagSYSOSSYMBOLS* record);
