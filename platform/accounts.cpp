/*
 * Answers lookups between SIDs and account names from a small table that is built anew on each
 * call, so no state is kept here between calls. A lookup by SID first turns the binary SID into
 * text and compares it exactly, while a lookup by name ignores case. The calls that return BOOL
 * leave their reason in the last error; AccountSidByName reports a miss by its return value alone.
 */
#include "platform/accounts.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "platform/host_error.h"
#include "platform/local_memory.h"
#include "platform/machine.h"
#include "platform/registry_security.h"
#include "platform/token.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

const uint32_t kNoneMapped = 1332;  // ERROR_NONE_MAPPED

struct Account {
  std::string sid, name, domain;
  uint32_t use;
};

std::vector<Account> Accounts() {
  std::vector<Account> accounts = {
      {"S-1-5-18", "SYSTEM", "NT AUTHORITY", SidTypeWellKnownGroup},
      {"S-1-5-32-544", "Administrators", "BUILTIN", SidTypeAlias},
      {"S-1-1-0", "Everyone", "", SidTypeWellKnownGroup},
  };
  const std::string sid = AccountSid();
  // SYSTEM is already in the table, so an agent running as SYSTEM must not be added as a second
  // entry for the same SID.
  if (sid != "S-1-5-18") {
    std::string node;
    if (!GetComputerName(&node)) node.clear();
    accounts.push_back({sid, AccountName(), node, SidTypeUser});
  }
  return accounts;
}

BOOL Fail(uint32_t error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL ConvertStringSidToSidW(const char16_t* text, void** sid) {
  std::string narrow, binary;
  if (!sid) return Fail(ERROR_INVALID_PARAMETER);
  if (!text || !Utf16ToUtf8Text(text, &narrow) || !SidFromString(narrow, &binary))
    return Fail(ERROR_INVALID_SID);
  *sid = LocalMemoryAllocate(uint32_t(binary.size()));
  if (!*sid) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(*sid, binary.data(), binary.size());
  return TRUE;
}

BOOL LookupAccountSidW(const char16_t* system, const void* sid, char16_t* name,
                       uint32_t* nameLength, char16_t* domain, uint32_t* domainLength,
                       uint32_t* use) {
  if (system && *system) return Fail(ERROR_BAD_NETPATH);
  std::string text;
  uint32_t used = 0;
  if (!sid || !nameLength || !domainLength || !SidToString(sid, 68, &text, &used))
    return Fail(ERROR_INVALID_PARAMETER);
  for (const Account& account : Accounts()) {
    if (account.sid != text) continue;
    // Both texts are tried before either result is tested, so one call with short buffers gives
    // the caller both needed lengths.
    const bool nameFits = PutUtf16Text(account.name, name, nameLength);
    const bool domainFits = PutUtf16Text(account.domain, domain, domainLength);
    if (!nameFits || !domainFits) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (use) *use = account.use;
    return TRUE;
  }
  return Fail(kNoneMapped);
}

bool AccountSidByName(const std::string& name, std::string* sid) {
  for (const Account& account : Accounts()) {
    // An account with an empty domain gets a leading backslash here, so Everyone is found as
    // "Everyone" or "\Everyone".
    const std::string qualified = account.domain + "\\" + account.name;
    if (strcasecmp(name.c_str(), account.name.c_str()) == 0 ||
        strcasecmp(name.c_str(), qualified.c_str()) == 0) {
      *sid = account.sid;
      return true;
    }
  }
  return false;
}

}  // namespace platform
