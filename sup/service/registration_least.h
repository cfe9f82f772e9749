// Least form of the registration request until instance registration
// exists: instance changes ask for a registration run here.
#pragma once

#include "sup/core/sup_types.h"

// Asks for a registration of the changed instances. 0 (nothing runs yet).
SVCAPI uint32_t SvcUpdateRegistration();
