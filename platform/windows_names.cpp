#include "platform/windows_names.h"

#include <strings.h>

#include <cstring>

namespace platform {
namespace {

// Windows takes the part before the first dot, spaces trimmed, as the
// device it names.
bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (strcasecmp(base.c_str(), device) == 0) return true;
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  return strncasecmp(base.c_str(), "COM", 3) == 0 || strncasecmp(base.c_str(), "LPT", 3) == 0;
}

}  // namespace

bool IsCreatableName(const std::string& name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || std::strchr("<>:\"/\\|?*", c)) return false;
  }
  return !IsDeviceName(name);
}

}  // namespace platform
