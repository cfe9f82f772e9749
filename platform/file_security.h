// Security descriptors of files and folders, as advapi32's named-object
// calls see them. On an NTFS image the volume's own descriptor
// ("system.ntfs_acl"); on a folder drive a stored self-relative descriptor
// ("user.kt.security", written by a restore, CreateFileW's security
// attributes or SetNamedSecurityInfoW), else one made from the entry's
// owner, group and mode. Nothing enforces them. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

enum : uint32_t {
  SE_FILE_OBJECT = 1,
  SE_REGISTRY_KEY = 4,
  GRANT_ACCESS = 1,
  SET_ACCESS = 2,
  DENY_ACCESS = 3,
  REVOKE_ACCESS = 4,
  NO_INHERITANCE = 0,
  TRUSTEE_IS_SID = 0,
  TRUSTEE_IS_NAME = 1,
  TRUSTEE_IS_UNKNOWN = 0,
  TRUSTEE_IS_USER = 1,
};

struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  uint32_t MultipleTrusteeOperation;
  uint32_t TrusteeForm;
  uint32_t TrusteeType;
  char16_t* ptstrName;  // a name, or a SID's address for TRUSTEE_IS_SID
};

struct EXPLICIT_ACCESS_W {
  uint32_t grfAccessPermissions;
  uint32_t grfAccessMode;
  uint32_t grfInheritance;
  TRUSTEE_W Trustee;
};

// The parts selected (OWNER_/GROUP_/DACL_/SACL_SECURITY_INFORMATION) as one
// self-relative descriptor in a local block (*descriptor, LocalMemoryFree);
// the part pointers (any may be null) point into it. A Win32 error.
uint32_t GetNamedSecurityInfoW(const char16_t* name, uint32_t objectType, uint32_t information,
                               void** owner, void** group, void** dacl, void** sacl,
                               void** descriptor);
// Replaces the parts selected, keeping the others; a stored list takes
// nothing from the parent, so PROTECTED_DACL_SECURITY_INFORMATION changes
// nothing here. A Win32 error. A key
// (SE_REGISTRY_KEY, "MACHINE\...") takes an owner and an access list.
uint32_t SetNamedSecurityInfoW(const char16_t* name, uint32_t objectType, uint32_t information,
                               const void* owner, const void* group, const void* dacl,
                               const void* sacl);
// A new access list (local block) of oldAcl (may be null) with the entries
// merged in: GRANT_ACCESS adds an allow entry (or widens the trustee's
// explicit one), SET_ACCESS replaces the trustee's explicit entries,
// DENY_ACCESS adds a deny entry, REVOKE_ACCESS removes the trustee's
// explicit entries. ERROR_NONE_MAPPED for a name no account has.
uint32_t SetEntriesInAclW(uint32_t count, const EXPLICIT_ACCESS_W* entries, const void* oldAcl,
                          void** newAcl);
void BuildExplicitAccessWithNameW(EXPLICIT_ACCESS_W* access, char16_t* name, uint32_t permissions,
                                  uint32_t mode, uint32_t inheritance);
void BuildTrusteeWithSidW(TRUSTEE_W* trustee, void* sid);

// The host entry's descriptor bytes, and storing them (on a folder drive;
// on an image the volume's). Win32 errors.
uint32_t ReadFileSecurity(const std::string& hostPath, std::string* descriptor);
uint32_t WriteFileSecurity(const std::string& hostPath, const std::string& descriptor);

// A descriptor as a caller passes one (self-relative, or absolute with
// part pointers) as self-relative bytes; ERROR_INVALID_SECURITY_DESCR for
// a malformed one.
uint32_t SelfRelativeDescriptor(const void* descriptor, std::string* bytes);

// Tests: every named call answers this error (0: none).
void RefuseFileSecurity(uint32_t error);

}  // namespace platform
