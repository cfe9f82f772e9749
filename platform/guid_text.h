// GUIDs as text: the registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

enum class GuidCase { kLower, kUpper };

std::string GuidText(const GUID& guid, GuidCase letters = GuidCase::kLower);
// Either case, the braces optional, blanks around it ignored.
bool ParseGuid(const std::string& text, GUID* guid);
bool SameGuid(const GUID& a, const GUID& b);

}  // namespace platform
