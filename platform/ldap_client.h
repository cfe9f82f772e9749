// The directory service as the machine's LDAP client ("wldap32.dll") sees
// it, answering from "directory.ini" in the machine root:
//
//   [entry:DN]     one per directory object; attribute=value lines, a
//                  repeated attribute adding a value (objectclass= too)
//   [results]      CallName=0x51,0   each call's results in turn, the last
//                  repeating; 0 runs the call as it would
//
// Without "directory.ini" no directory server answers: the connect gives
// LDAP_SERVER_DOWN. A search takes the entries whose DN ends with the base
// (without case) and, for a filter "(attribute=value)", holds that value.
// Each call appends "name<TAB>arguments<TAB>0x%08X" to "ldap.calls" in the
// machine root (options, the bind's identity and method, the search's
// base, filter and attributes); a call's turn is the count of its lines.
// Safe from any thread.
#pragma once

#include <cstdint>

#include "platform/module_library.h"

namespace platform {

enum : uint32_t {
  LDAP_PORT = 389,
  LDAP_SCOPE_SUBTREE = 2,
  LDAP_OPT_PROTOCOL_VERSION = 0x11,
  LDAP_OPT_SIGN = 0x95,
  LDAP_OPT_ENCRYPT = 0x96,
  LDAP_AUTH_NEGOTIATE = 0x486,
  LDAP_AUTH_NTLM = 0x1086,
  LDAP_SERVER_DOWN = 0x51,
  LDAP_PARAM_ERROR = 0x59,
  LDAP_NO_MEMORY = 0x5A,
};

struct LDAP;
struct LDAPMessage;

typedef LDAP* (*ldap_initWFn)(const char16_t* host, uint32_t port);
typedef uint32_t (*ldap_set_optionWFn)(LDAP* ld, uint32_t option, const void* value);
typedef uint32_t (*ldap_connectFn)(LDAP* ld, void* timeout);
typedef uint32_t (*ldap_bind_sWFn)(LDAP* ld, const char16_t* dn, const char16_t* credentials,
                                   uint32_t method);
typedef uint32_t (*ldap_search_sWFn)(LDAP* ld, const char16_t* base, uint32_t scope,
                                     const char16_t* filter, char16_t** attributes,
                                     uint32_t attributesOnly, LDAPMessage** result);
typedef uint32_t (*ldap_count_entriesFn)(LDAP* ld, LDAPMessage* result);
typedef LDAPMessage* (*ldap_first_entryFn)(LDAP* ld, LDAPMessage* result);
typedef LDAPMessage* (*ldap_next_entryFn)(LDAP* ld, LDAPMessage* entry);
// Null-terminated array of the attribute's values, freed by
// ldap_value_freeW; null when the entry lacks the attribute.
typedef char16_t** (*ldap_get_valuesWFn)(LDAP* ld, LDAPMessage* entry, const char16_t* attribute);
typedef uint32_t (*ldap_count_valuesWFn)(char16_t** values);
typedef uint32_t (*ldap_value_freeWFn)(char16_t** values);
typedef uint32_t (*ldap_msgfreeFn)(LDAPMessage* result);
typedef uint32_t (*ldap_unbindFn)(LDAP* ld);
// The error of the last failed call on this thread (ldap_init's too).
typedef uint32_t (*LdapGetLastErrorFn)();

// The set of "wldap32.dll" (platform/system_libraries.h).
SystemLibrary LdapClientLibrary();

// Connections, results and value arrays handed out and not yet freed.
uint32_t LdapLiveObjects();

}  // namespace platform
