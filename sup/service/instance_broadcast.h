// Calling one driver opcode on every instance of a module class.
#pragma once

#include "sup/core/sup_types.h"

// SvcCallDriver(instance, opcode, argument) on each instance whose module
// has the class id, in handle order; stops at and returns the first result
// other than 0 and 3, else 0. An instance released meanwhile is passed
// over.
SVCAPI uint32_t SvcBroadcast(uint32_t classId, uint32_t opcode, _tagVariant* argument);
