// Privileges of the process token: which of the privileges the account
// holds (platform/token.h) are enabled. A privilege starts disabled, as in
// a new Windows token, except those Windows enables by default.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum : uint32_t {
  ERROR_NOT_ALL_ASSIGNED = 1300,
  ERROR_PRIVILEGE_NOT_HELD = 1314,
  ERROR_NO_SUCH_PRIVILEGE = 1313,
};

// Enables or disables a privilege by its Windows name ("SeBackupPrivilege",
// any case). False with ERROR_NO_SUCH_PRIVILEGE for an unknown name and
// with ERROR_NOT_ALL_ASSIGNED for one the account does not hold.
bool AdjustPrivilege(const std::string& name, bool enable);
// Whether the privilege is held and enabled.
bool IsPrivilegeEnabled(const std::string& name);

}  // namespace platform
