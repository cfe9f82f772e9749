// The Basic Services sub-step whose service is not built yet: it does the
// least its callers need, so that the sub-step table already orders it.
#pragma once

#include "sup/core/sup_types.h"

// Shell commands: nothing / release every shell-command handle.
SVCAPI uint32_t PrvInitShellCommands();
SVCAPI uint32_t PrvDeinitShellCommands();
