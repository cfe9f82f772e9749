// Privileges of the process token. The stand-in checks no privilege on any
// call, so the process holds every privilege Windows knows by name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum : uint32_t { ERROR_NO_SUCH_PRIVILEGE = 1313 };

// Enables or disables a privilege by its Windows name ("SeBackupPrivilege",
// any case). False with ERROR_NO_SUCH_PRIVILEGE for an unknown name.
bool AdjustPrivilege(const std::string& name, bool enable);

}  // namespace platform
