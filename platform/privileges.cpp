/*
 * Keeps one process-wide set of enabled privilege names, filled with three defaults on first use,
 * and combines it with what the account holds. A change must pass two checks, a known name and
 * then a held privilege, before it touches the set. The mutex guards the set itself, which
 * compares names without case.
 */
#include "platform/privileges.h"

#include <strings.h>

#include <mutex>
#include <set>

#include "platform/host_error.h"
#include "platform/token.h"

namespace platform {
namespace {

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::mutex& EnabledLock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string, NoCase>& Enabled() {
  static std::set<std::string, NoCase> enabled = {
      "SeChangeNotifyPrivilege", "SeCreateGlobalPrivilege", "SeImpersonatePrivilege"};
  return enabled;
}

bool Known(const std::string& name) {
  for (const std::string& known : KnownPrivileges())
    if (strcasecmp(known.c_str(), name.c_str()) == 0) return true;
  return false;
}

}  // namespace

bool AdjustPrivilege(const std::string& name, bool enable) {
  if (!Known(name)) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return false;
  }
  if (!HoldsPrivilege(name)) {
    SetLastError(ERROR_NOT_ALL_ASSIGNED);
    return false;
  }
  std::lock_guard<std::mutex> hold(EnabledLock());
  if (enable)
    Enabled().insert(name);
  else
    Enabled().erase(name);
  return true;
}

bool IsPrivilegeEnabled(const std::string& name) {
  // Holding is asked first, so a default in the set still reads as disabled for an account that
  // lacks it.
  if (!HoldsPrivilege(name)) return false;
  std::lock_guard<std::mutex> hold(EnabledLock());
  return Enabled().count(name) != 0;
}

}  // namespace platform
