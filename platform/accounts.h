// The accounts the machine knows by SID: the well-known ones and the
// agent's account (platform/token.h), for the SID and name calls of
// advapi32. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

enum : uint32_t { SidTypeUser = 1, SidTypeGroup = 2, SidTypeAlias = 4, SidTypeWellKnownGroup = 5 };

// ConvertStringSidToSidW: the binary SID is a local block (LocalMemoryFree).
// FALSE with ERROR_INVALID_SID for a malformed text.
BOOL ConvertStringSidToSidW(const char16_t* text, void** sid);
// LookupAccountSidW on this machine (system null or empty): the account's
// name and domain; *nameLength and *domainLength are capacities in units
// in and lengths out (with the NUL when it did not fit:
// ERROR_INSUFFICIENT_BUFFER). ERROR_NONE_MAPPED for a SID of no account.
BOOL LookupAccountSidW(const char16_t* system, const void* sid, char16_t* name,
                       uint32_t* nameLength, char16_t* domain, uint32_t* domainLength,
                       uint32_t* use);
// The text SID of an account by name ("name" or "domain\name", without
// case); false when none has it.
bool AccountSidByName(const std::string& name, std::string* sid);

}  // namespace platform
