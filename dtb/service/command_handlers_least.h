// Handlers of the catalog commands whose operations come with later
// families: each answers 3.
#pragma once

#include "sup/service/service_registry.h"

uint32_t PrvCommandNotBuilt(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet);
