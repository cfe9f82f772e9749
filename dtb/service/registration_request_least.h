// Asking the support library for a new registration. Its forced form comes
// with the registration manager; until then the plain request stands in.
#pragma once

#include <cstdint>

uint32_t PrvRequestRegistration();
