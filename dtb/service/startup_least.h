// Start-up step 8 (registration) comes with the registration family; until
// then it and its undo do nothing.
#pragma once

#include <cstdint>

uint32_t PrvRegInitialize();
uint32_t PrvRegDeinitialize();
