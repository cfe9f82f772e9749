// Start and stop of the service instance, and its support events.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"
#include "sup/service/instance.h"

uint32_t PrvOdsStart(_tagSYSINS* instance, uint64_t profile);
uint32_t PrvOdsStop(_tagSYSINS* instance);
void PrvOdsTaskEventHandler(uint32_t eventId, _tagVariant* data, _tagVariant* context);
