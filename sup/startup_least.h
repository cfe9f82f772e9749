// Basic Services sub-steps whose services are not built yet: each does the
// least its callers need, so that the sub-step table already orders them.
#pragma once

#include "sup/sup_types.h"

// Shell commands: nothing / release every shell-command handle.
SVCAPI uint32_t PrvInitShellCommands();
SVCAPI uint32_t PrvDeinitShellCommands();
// Attribute buffer hook: nothing.
SVCAPI uint32_t PrvInitAttributeBuffers();
SVCAPI uint32_t PrvDeinitAttributeBuffers();
