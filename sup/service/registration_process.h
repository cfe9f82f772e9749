// One registration process: a local connection, a registration pass of
// the catalog client around every instance (hosts of class 1027 first,
// then class 1280, then all, repeated while instances wait for their
// host), and the connection released. Runs on the registration manager's
// thread.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t { SVC_INSTANCE_TYPE_SERVICE_HOST = 1280 };

// shutdown non-zero: every instance is marked not registered and nothing
// is registered. 0, or the failure to connect or to begin the pass; single
// instances that fail do not fail the process.
SVCAPI uint32_t PrvRunRegistrationProcess(uint32_t shutdown);
