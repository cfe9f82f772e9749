// What the registry says of the Exchange installation: its product major
// version and service-pack build ("Software\Microsoft\Exchange\Setup").
#pragma once

#include <cstdint>

// Whether the key opens for reading under HKEY_LOCAL_MACHINE.
bool Ex2RegistryKeyPresent(const char* subkey);
// MsiProductMajor 8.
bool Ex2IsExchange2007();
// Exchange 2007, or the setup key of 2010 or 2013.
bool Ex2IsExchange2007OrLater();
// "ServicePackBuild"; 0 when it cannot be read.
uint32_t Ex2ServicePackBuild();
