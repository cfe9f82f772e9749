// The agent's process token: the account it runs as, the groups of that
// account and the privileges it holds. machine.ini (every key optional):
//
//   [account]   sid=S-1-5-18                  the account (LocalSystem)
//               name=backup                   its name (SYSTEM for LocalSystem)
//               profile=C:\Users\backup       its profile folder
//               privileges=SeBackupPrivilege,...  held privileges; LocalSystem
//                                             holds every one Windows knows
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Token access rights the stand-in knows.
enum : uint32_t { TOKEN_QUERY = 0x8, TOKEN_ADJUST_PRIVILEGES = 0x20 };

// OpenProcessToken: a token of the one account (every process runs as it).
// ERROR_INVALID_HANDLE for a null process handle.
uint32_t OpenProcessToken(HANDLE process, uint32_t access, HANDLE* token);
// ERROR_INVALID_HANDLE for anything but an open token.
uint32_t CloseToken(HANDLE token);
// GetTokenInformation(TokenUser): a TOKEN_USER record (the SID's address
// and its attributes) followed by the binary SID. *needed is the size;
// ERROR_INSUFFICIENT_BUFFER when size is smaller (nothing written);
// ERROR_ACCESS_DENIED without TOKEN_QUERY.
uint32_t GetTokenUser(HANDLE token, void* buffer, uint32_t size, uint32_t* needed);
// Binary SID (revision 1) of a text "S-1-<authority>-<sub>..."; false for a
// malformed text or more than 15 sub-authorities.
bool SidFromText(const std::string& text, std::vector<uint8_t>* sid);
// Text of a binary SID; false when it is not a valid one.
bool SidToText(const void* sid, std::string* text);

// "S-1-5-18" unless machine.ini names another account.
std::string AccountSid();
// The account's name: name= of [account], else "SYSTEM" for LocalSystem and
// "backup" for another account.
std::string AccountName();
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
