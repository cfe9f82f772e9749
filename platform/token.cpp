#include "platform/token.h"

#include <strings.h>

#include <fstream>
#include <sstream>

#include "platform/machine.h"

namespace platform {
namespace {

const char kLocalSystem[] = "S-1-5-18";

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// One key of section [account] of machine.ini; empty when not there.
std::string AccountSetting(const char* key) {
  std::ifstream file(MachineRoot() + "/machine.ini");
  std::string line;
  bool inSection = false;
  while (std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      inSection = strcasecmp(line.c_str(), "[account]") == 0;
      continue;
    }
    size_t eq = line.find('=');
    if (inSection && eq != std::string::npos &&
        strcasecmp(Trim(line.substr(0, eq)).c_str(), key) == 0)
      return Trim(line.substr(eq + 1));
  }
  return "";
}

}  // namespace

const std::vector<std::string>& KnownPrivileges() {
  static const std::vector<std::string> names = {
      "SeAssignPrimaryTokenPrivilege",
      "SeAuditPrivilege",
      "SeBackupPrivilege",
      "SeChangeNotifyPrivilege",
      "SeCreateGlobalPrivilege",
      "SeCreatePagefilePrivilege",
      "SeCreatePermanentPrivilege",
      "SeCreateSymbolicLinkPrivilege",
      "SeCreateTokenPrivilege",
      "SeDebugPrivilege",
      "SeEnableDelegationPrivilege",
      "SeImpersonatePrivilege",
      "SeIncreaseBasePriorityPrivilege",
      "SeIncreaseQuotaPrivilege",
      "SeIncreaseWorkingSetPrivilege",
      "SeLoadDriverPrivilege",
      "SeLockMemoryPrivilege",
      "SeMachineAccountPrivilege",
      "SeManageVolumePrivilege",
      "SeProfileSingleProcessPrivilege",
      "SeRelabelPrivilege",
      "SeRemoteShutdownPrivilege",
      "SeRestorePrivilege",
      "SeSecurityPrivilege",
      "SeShutdownPrivilege",
      "SeSyncAgentPrivilege",
      "SeSystemEnvironmentPrivilege",
      "SeSystemProfilePrivilege",
      "SeSystemtimePrivilege",
      "SeTakeOwnershipPrivilege",
      "SeTcbPrivilege",
      "SeTimeZonePrivilege",
      "SeTrustedCredManAccessPrivilege",
      "SeUndockPrivilege",
  };
  return names;
}

std::string AccountSid() {
  std::string sid = AccountSetting("sid");
  return sid.empty() ? kLocalSystem : sid;
}

std::vector<std::string> TokenSids() { return {AccountSid(), "S-1-5-32-544", "S-1-1-0"}; }

std::string AccountProfile() {
  std::string profile = AccountSetting("profile");
  if (!profile.empty()) return profile;
  std::string root;
  if (!GetEnvironmentVariable("SystemRoot", &root)) root = "C:\\Windows";
  return root + "\\System32\\config\\systemprofile";
}

bool HoldsPrivilege(const std::string& name) {
  bool known = false;
  for (const std::string& privilege : KnownPrivileges())
    if (strcasecmp(privilege.c_str(), name.c_str()) == 0) known = true;
  if (!known) return false;
  if (AccountSid() == kLocalSystem) return true;
  std::stringstream list(AccountSetting("privileges"));
  std::string held;
  while (std::getline(list, held, ','))
    if (strcasecmp(Trim(held).c_str(), name.c_str()) == 0) return true;
  return false;
}

}  // namespace platform
