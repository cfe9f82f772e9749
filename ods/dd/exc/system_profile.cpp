/*
 * Each call opens the system configuration file, looks up one key and closes the file again, so no
 * handle or value is kept between calls.
 */
#include "ods/dd/exc/system_profile.h"

#include "sup/config/profile_api.h"

uint32_t Ex2ConfiguredDword(const char* section, const char* key, uint32_t defaultValue) {
  uint64_t profile = 0;
  // Preset, so the default is returned even if the lookup writes nothing.
  uint32_t value = defaultValue;
  // Without the file the command line alone answers (handle 0).
  if (SvcOpenSystemProfile(&profile) != 0) profile = 0;
  SvcGetProfileDword(profile, section, key, defaultValue, &value);
  if (profile) SvcCloseSystemProfile(profile);
  return value;
}

std::string Ex2ConfiguredString(const char* section, const char* key) {
  uint64_t profile = 0;
  char value[1024] = {};
  if (SvcOpenSystemProfile(&profile) != 0) profile = 0;
  SvcGetProfileString(profile, section, key, "", sizeof(value), value);
  if (profile) SvcCloseSystemProfile(profile);
  return value;
}
