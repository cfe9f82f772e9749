// The storage groups' entries in the directory service: their circular
// logging setting and which of them is the recovery storage group. Read
// over LDAP by the container scan.
#pragma once

#include <cstdint>
#include <string>

#include "ods/dd/exc/ex2_instance.h"

enum : uint32_t { EX2_DIRECTORY_ENTRY_SIZE = 1570 };

#pragma pack(push, 1)
struct _tagEX2_DIRECTORY_ENTRY {
  char16_t name[EX2_NAME_CHARS];
  uint32_t circularLogging;  // 1: the attribute's value is "1"
  char16_t objectGuid[EX2_NAME_CHARS];
  char16_t whenCreated[EX2_NAME_CHARS];
};
#pragma pack(pop)
static_assert(sizeof(_tagEX2_DIRECTORY_ENTRY) == EX2_DIRECTORY_ENTRY_SIZE,
              "directory entry is 1570 bytes");

// "CN=Microsoft Exchange,CN=Services,CN=Configuration" and ",DC=" per
// label of domain; false for a domain without a label.
bool Ex2DirectoryBaseDn(const std::string& domain, std::string* dn);
// Replaces the directory list and the recovery group's name, which also
// goes to recovery when given (empty when the query failed). 64 without a
// DNS domain or entries, 192 when an LDAP call failed.
uint32_t Ex2QueryDirectory(_tagEX2_INSTANCE* instance, std::u16string* recovery = nullptr);
// Whether the directory entry of that group (without case) has circular
// logging on; false without one.
bool Ex2CircularLogging(_tagEX2_INSTANCE* instance, const char* groupName);
