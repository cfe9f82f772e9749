// The message table of "vsstrace.dll": texts of the snapshot service's
// result codes (0x8004xxxx), loaded as a system library set
// (platform/system_libraries.h). Our own short texts, each ended by a
// carriage return and a line feed as the system's are; one carries a line
// break inside, and 0x80042329 has none, as a library may lack a code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

std::map<uint32_t, std::u16string> VssTraceMessages();

}  // namespace platform
