// The deployment's default password: key defaultPassword of section
// configuration in the system profile, kept sealed (SvcPutProfilePassword).
// A plain value an operator wrote there is used and then stored sealed;
// without a value the build's default (the brand record's stamp) holds.
#pragma once

#include "sup/core/sup_types.h"

// The password cut to size - 1 bytes. 0, or the profile's open failure or
// that of unsealing a sealed value (the buffer empty then). Never traced.
SVCAPI uint32_t SvcGetDefaultPassword(uint32_t size, char* buffer);
