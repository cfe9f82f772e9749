// Message catalogues: one file per message group, loaded at start-up by
// the deliverable that uses the group.
#pragma once

#include "sup/sup_types.h"

// Loads the group's catalogue or adds a reference to it.
SVCAPI uint32_t SvcLoadMessage(uint32_t group, const char* name);
// Drops a reference; the catalogue is unloaded at zero. 0.
SVCAPI uint32_t SvcUnloadMessage(uint32_t group);
