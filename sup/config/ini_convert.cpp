// The upgrade of the system configuration file's domain list: lines
// name=domain of section domainList become keys named by the domain.
#include <set>
#include <string>

#include "sup/config/profile_api.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/text/utf8_string.h"

namespace {

const char kSection[] = "domainList";
const uint32_t kTextSize = 1024;

// The first line whose value is not empty and not yet found unconvertible:
// its key and value as readers see it. False when there is none.
bool NextToConvert(uint64_t profile, const std::set<std::string>& skipped, char* key, char* value) {
  char raw[kTextSize];
  uint32_t id = 0;
  for (uint32_t status =
           SvcFindFirstProfileKeyInSection(profile, kSection, kTextSize, key, kTextSize, raw, &id);
       status == SVC_OK;
       status = SvcFindNextProfileKeyInSection(profile, kTextSize, key, kTextSize, raw, &id)) {
    if (!raw[0]) continue;
    SvcGetProfileString(profile, kSection, key, "", kTextSize, value);
    if (value[0] && !skipped.count(std::string(key) + "=" + value)) return true;
  }
  return false;
}

}  // namespace

uint32_t SvcConvertIniFile() {
  uint64_t profile = 0;
  uint32_t status = SvcOpenSystemProfile(&profile);
  if (status != SVC_OK) return status;
  bool converted = false;
  std::set<std::string> skipped;
  char key[kTextSize];
  char value[kTextSize];
  while (NextToConvert(profile, skipped, key, value)) {
    // The new key first, so that a value that cannot be a key name loses
    // nothing: its line stays as it is.
    if (SvcPutProfileString(profile, kSection, value, "") != SVC_OK) {
      skipped.insert(std::string(key) + "=" + value);
      continue;
    }
    if (Utf8icmp(key, value) != 0) SvcDeleteProfileKey(profile, kSection, key);
    converted = true;
  }
  if (converted) SvcDeleteProfileKey(profile, "configuration", "lastDomain");
  SvcCloseProfile(profile);
  return SVC_OK;
}
