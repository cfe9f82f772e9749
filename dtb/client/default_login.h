// The default catalog login from the system configuration; sends nothing.
#pragma once

#include "dtb/client/commands.h"

// Empties every output given, then fills it: the user from
// configuration.lastUser (default: the text of message 0x280057), the
// domain from the first key of section domainList (empty without one),
// the password from configuration.defaultPassword (empty without one),
// each cut to its size. 0, or the status of opening the configuration.
SVCAPI uint32_t EntGetDefaultLogin(uint32_t domainSize, char* domain, uint32_t userSize, char* user,
                                   uint32_t passwordSize, char* password);
