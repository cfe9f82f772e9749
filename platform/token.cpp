/*
 * Answers questions about the account of the process from the [account] section of machine.ini,
 * and converts security identifiers between text and binary. AccountSetting reads the ini text
 * anew at each call, so the account functions hold no state and a changed setting shows at the
 * next call. A token is a small heap record that carries a magic number and its access bits;
 * GetTokenUser checks both and then builds its answer from AccountSid through SidFromText.
 */
#include "platform/token.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine.h"
#include "platform/volume_files.h"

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
  // The first matching key wins, and keys before the first section header are ignored. A key with
  // an empty value looks the same as a missing one, so callers fall back to their default for
  // both.
  std::istringstream file(MachineIniText());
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

// An open token: only its access matters, the account is the machine's.
struct TokenHandle {
  uint32_t magic;
  uint32_t access;
};
const uint32_t kTokenMagic = 0x4E4B4F54;

TokenHandle* TokenOf(HANDLE handle) {
  TokenHandle* token = static_cast<TokenHandle*>(handle);
  return token && token->magic == kTokenMagic ? token : nullptr;
}

struct TOKEN_USER {
  void* Sid;
  uint32_t Attributes;
};

}  // namespace

uint32_t OpenProcessToken(HANDLE process, uint32_t access, HANDLE* token) {
  *token = nullptr;
  if (!process) return ERROR_INVALID_HANDLE;
  *token = new TokenHandle{kTokenMagic, access};
  return ERROR_SUCCESS;
}

uint32_t CloseToken(HANDLE handle) {
  TokenHandle* token = TokenOf(handle);
  if (!token) return ERROR_INVALID_HANDLE;
  token->magic = 0;
  delete token;
  return ERROR_SUCCESS;
}

// Meant to be called twice: *needed is set before the size check, so a first call with a null
// buffer learns the size. For S-1-5-18 the SID takes 12 bytes, which follow the TOKEN_USER record.
uint32_t GetTokenUser(HANDLE handle, void* buffer, uint32_t size, uint32_t* needed) {
  TokenHandle* token = TokenOf(handle);
  if (!token) return ERROR_INVALID_HANDLE;
  if (!(token->access & TOKEN_QUERY)) return ERROR_ACCESS_DENIED;
  std::vector<uint8_t> sid;
  if (!SidFromText(AccountSid(), &sid)) return ERROR_INVALID_PARAMETER;
  *needed = uint32_t(sizeof(TOKEN_USER) + sid.size());
  if (!buffer || size < *needed) return ERROR_INSUFFICIENT_BUFFER;
  TOKEN_USER* user = static_cast<TOKEN_USER*>(buffer);
  uint8_t* bytes = static_cast<uint8_t*>(buffer) + sizeof(TOKEN_USER);
  std::memcpy(bytes, sid.data(), sid.size());
  // Points into the caller's own buffer, so a copy of the record made elsewhere still refers to
  // this buffer.
  user->Sid = bytes;
  user->Attributes = 0;
  return ERROR_SUCCESS;
}

// Splits the text at dashes into the authority and its sub-authorities, then packs them.
// "S-1-5-18" gives the parts 5 and 18 and the bytes 01 01, 00 00 00 00 00 05, 12 00 00 00.
bool SidFromText(const std::string& text, std::vector<uint8_t>* sid) {
  if (text.compare(0, 4, "S-1-") != 0) return false;
  std::vector<uint64_t> parts;
  size_t at = 4;
  while (at <= text.size()) {
    size_t end = text.find('-', at);
    if (end == std::string::npos) end = text.size();
    // Refuses an empty part, as in "S-1-", "S-1-5--18" or a trailing dash.
    if (end == at) return false;
    for (size_t i = at; i < end; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    parts.push_back(std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10));
    at = end + 1;
  }
  // Sixteen parts are one authority and fifteen sub-authorities. The authority has to fit six
  // bytes; strtoull gives its largest value for a number too long for it, so such a part fails the
  // range checks too.
  if (parts.empty() || parts.size() > 16 || parts[0] >= (uint64_t(1) << 48)) return false;
  sid->assign(8, 0);
  (*sid)[0] = 1;
  (*sid)[1] = uint8_t(parts.size() - 1);
  // The authority is stored with its high byte first, unlike the sub-authorities below.
  for (int i = 0; i < 6; ++i) (*sid)[2 + i] = uint8_t(parts[0] >> (8 * (5 - i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    // A refusal here comes after *sid has been overwritten, so its content counts only when the
    // result is true.
    if (parts[i] > 0xFFFFFFFFu) return false;
    for (int b = 0; b < 4; ++b) sid->push_back(uint8_t(parts[i] >> (8 * b)));  // little-endian
  }
  return true;
}

// No length is passed: the caller must supply 8 bytes and 4 more for each sub-authority that the
// second byte counts.
bool SidToText(const void* sid, std::string* text) {
  const uint8_t* bytes = static_cast<const uint8_t*>(sid);
  if (!bytes || bytes[0] != 1 || bytes[1] > 15) return false;
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];
  *text = "S-1-" + std::to_string(authority);
  for (int i = 0; i < bytes[1]; ++i) {
    uint32_t sub = 0;
    std::memcpy(&sub, bytes + 8 + 4 * i, 4);
    *text += "-" + std::to_string(sub);
  }
  return true;
}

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

std::string AccountName() {
  std::string name = AccountSetting("name");
  if (!name.empty()) return name;
  // The comparison is exact, so the SID in machine.ini has to be spelled with a capital S to count
  // as LocalSystem.
  return AccountSid() == kLocalSystem ? "SYSTEM" : "backup";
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
  // An unknown name is refused first, even for LocalSystem and even when machine.ini lists it.
  if (!known) return false;
  if (AccountSid() == kLocalSystem) return true;
  std::stringstream list(AccountSetting("privileges"));
  std::string held;
  while (std::getline(list, held, ','))
    if (strcasecmp(Trim(held).c_str(), name.c_str()) == 0) return true;
  return false;
}

}  // namespace platform
