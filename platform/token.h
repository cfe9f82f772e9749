// The agent's process token: the account it runs as, the groups of that
// account and the privileges it holds. machine.ini (every key optional):
//
//   [account]   sid=S-1-5-18                  the account (LocalSystem)
//               profile=C:\Users\backup       its profile folder
//               privileges=SeBackupPrivilege,...  held privileges; LocalSystem
//                                             holds every one Windows knows
#pragma once

#include <string>
#include <vector>

namespace platform {

// "S-1-5-18" unless machine.ini names another account.
std::string AccountSid();
// The account, then its groups: Administrators (S-1-5-32-544) and
// Everyone (S-1-1-0).
std::vector<std::string> TokenSids();
// Folder of the account's profile hive (NTUSER.DAT), a Windows path.
std::string AccountProfile();
// Whether the account holds the privilege (name without case).
bool HoldsPrivilege(const std::string& name);
// The privileges Windows knows by name.
const std::vector<std::string>& KnownPrivileges();

}  // namespace platform
