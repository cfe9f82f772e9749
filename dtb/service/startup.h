// Start-up and teardown of the catalog service, and the stop.
#pragma once

#include <cstdint>

#include "sup/service/instance.h"

// Start: the 12 steps; 1619 (fatal error set) when one fails, with the
// completed ones undone.
uint32_t PrvDtbStart(_tagSYSINS* instance, uint64_t profile);
// Stop: every step undone, the service deregistered first. 0.
uint32_t PrvDtbStop(_tagSYSINS* instance);

uint32_t PrvDtbLoadMessage();
uint32_t PrvDtbUnloadMessage();
