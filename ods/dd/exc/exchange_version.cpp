/*
 * Answers questions about the installed Exchange version from the registry of the local machine.
 * Each query opens its key, reads and closes it again, so nothing is cached and a missing key or
 * value reads as no or as 0.
 */
#include "ods/dd/exc/exchange_version.h"

#include "platform/registry_security.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_registry.h"

namespace {

const char kSetupKey[] = "Software\\Microsoft\\Exchange\\Setup";

// False covers both a key that does not open and a value that cannot be read, and value must not
// be used then.
bool SetupValue(const char* name, uint32_t* value) {
  HKEY key = nullptr;
  if (SvcExtRegOpenKey(ALL, HKEY_LOCAL_MACHINE, kSetupKey, platform::KEY_READ, &key) != 0)
    return false;
  const bool read = SvcExtRegGetValueDword(0, key, name, value) == 0;
  SvcExtRegCloseKey(ALL, key);
  return read;
}

}  // namespace

bool Ex2RegistryKeyPresent(const char* subkey) {
  HKEY key = nullptr;
  if (SvcExtRegOpenKey(ALL, HKEY_LOCAL_MACHINE, subkey, platform::KEY_READ, &key) != 0)
    return false;
  SvcExtRegCloseKey(ALL, key);
  return true;
}

bool Ex2IsExchange2007() {
  uint32_t major = 0;
  return SetupValue("MsiProductMajor", &major) && major == 8;
}

bool Ex2IsExchange2007OrLater() {
  return Ex2IsExchange2007() ||
         Ex2RegistryKeyPresent("SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup") ||
         Ex2RegistryKeyPresent("SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup");
}

uint32_t Ex2ServicePackBuild() {
  uint32_t build = 0;
  return SetupValue("ServicePackBuild", &build) ? build : 0;
}
