// Security of registry keys: an owner and a discretionary access list per
// key, their self-relative binary form (as the Windows security functions
// pass it) and the access check of an open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/access_rights.h"

namespace platform {

enum : uint32_t {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_CREATE_LINK = 0x0020,
  KEY_WOW64_64KEY = 0x0100,
  KEY_WOW64_32KEY = 0x0200,
  KEY_READ = 0x00020019,
  KEY_WRITE = 0x00020006,
  KEY_ALL_ACCESS = 0x000F003F,
};

// Security information selectors and descriptor bits.
enum : uint32_t {
  OWNER_SECURITY_INFORMATION = 0x1,
  GROUP_SECURITY_INFORMATION = 0x2,
  DACL_SECURITY_INFORMATION = 0x4,
  SACL_SECURITY_INFORMATION = 0x8,
  // The access list takes nothing from the parent's inheritable entries.
  PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000,
  SE_DACL_PRESENT = 0x0004,
  SE_SELF_RELATIVE = 0x8000,
  ACCESS_ALLOWED_ACE_TYPE = 0,
  ACCESS_DENIED_ACE_TYPE = 1,
  OBJECT_INHERIT_ACE = 0x1,
  CONTAINER_INHERIT_ACE = 0x2,
  INHERITED_ACE = 0x10,
  ERROR_INVALID_SID = 1337,
  ERROR_INVALID_SECURITY_DESCR = 1338,
};

struct KeyAce {
  uint8_t type;   // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  uint8_t flags;  // *_INHERIT_ACE, INHERITED_ACE
  uint32_t mask;
  std::string sid;  // "S-1-..."
};

struct KeySecurity {
  std::string owner;
  bool daclPresent = true;  // false: a null list, which allows everything
  std::vector<KeyAce> dacl;
};

// "S-1-5-32-544" to its binary form and back; false for a malformed one.
bool SidFromString(const std::string& text, std::string* binary);
bool SidToString(const void* data, uint32_t length, std::string* text, uint32_t* used);

// An access list (revision 2) of the entries, and reading one back; false
// for a malformed list.
std::string EncodeAcl(const std::vector<KeyAce>& aces);
bool DecodeAcl(const uint8_t* data, uint32_t length, std::vector<KeyAce>* aces);

// The self-relative descriptor of the parts selected (*_SECURITY_INFORMATION).
std::string EncodeSecurity(const KeySecurity& security, uint32_t information);
// Reads a self-relative descriptor; parts it does not carry stay as they
// are. False for a malformed descriptor.
bool DecodeSecurity(const void* data, uint32_t length, KeySecurity* security, bool* hasOwner,
                    bool* hasDacl);

// What a key created below one with this security gets: the account as
// owner and the parent's inheritable entries, marked inherited.
KeySecurity InheritedSecurity(const KeySecurity& parent, const std::string& owner);
// A hive root's security: SYSTEM and Administrators full control,
// Everyone read, all inherited by subkeys.
KeySecurity DefaultHiveSecurity(const std::string& owner);

// Generic rights and MAXIMUM_ALLOWED mapped to key rights.
uint32_t MapKeyAccess(uint32_t access);
// The rights the token's SIDs get of the asked ones (deny entries first in
// the order they stand); ERROR_SUCCESS or ERROR_ACCESS_DENIED.
uint32_t CheckKeyAccess(const KeySecurity& security, const std::vector<std::string>& sids,
                        uint32_t desired, uint32_t* granted);

}  // namespace platform
