/*
 * Reads, builds, edits and stores the security descriptors of host entries as self-relative bytes
 * in an extended attribute. Decode splits such bytes into Parts and Encode joins them again, so
 * the named-object calls read the current descriptor, pick or replace parts, and then return or
 * store the result. An entry with no stored descriptor gets one made from its Unix owner, group
 * and mode. SetEntriesInAclW works apart from files: it edits a list in memory, whose result a
 * caller can then hand to SetNamedSecurityInfoW.
 */
#include "platform/file_security.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/accounts.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/local_memory.h"
#include "platform/ntfs_image.h"
#include "platform/registry.h"
#include "platform/registry_security.h"
#include "platform/token.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

const char kStoreName[] = "user.kt.security";
const char kNtfsName[] = "system.ntfs_acl";
const uint32_t kNoneMapped = 1332;  // ERROR_NONE_MAPPED
const uint16_t kSeGroupDefaulted = 0x0002, kSeSaclPresent = 0x0010;

// Both named-object calls test this first; zero lets them go on. It is atomic because the setter
// and those calls may run on different threads.
std::atomic<uint32_t> g_refusal{0};

// The parts of a self-relative descriptor, each as its bytes.
struct Parts {
  uint16_t control = SE_SELF_RELATIVE;
  std::string owner, group;  // binary SIDs, empty when absent
  std::string dacl, sacl;    // access lists, empty when absent
};

// A SID is 8 bytes of header plus 4 for each sub-authority, whose count is in byte 1: S-1-5-32-544
// has two and takes 16 bytes. Returns 0 for a malformed SID or one that does not fit in room.
uint32_t SidLength(const uint8_t* sid, uint32_t room) {
  if (room < 8 || sid[0] != 1 || sid[1] > 15 || room < 8u + 4u * sid[1]) return 0;
  return 8 + 4 * sid[1];
}

// Goes by the list's own size field at offset 2, which includes the 8-byte header. Returns 0 when
// that is below 8 or beyond room; the entries themselves are not looked at.
uint32_t AclLength(const uint8_t* acl, uint32_t room) {
  if (room < 8) return 0;
  const uint32_t size = Get16(acl + 2);
  return size >= 8 && size <= room ? size : 0;
}

// The header is 20 bytes: revision at 0, control at 2, then four offsets at 4, 8, 12 and 16. A
// false result can leave parts half filled, so callers must drop it.
bool Decode(const std::string& bytes, Parts* parts) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t size = uint32_t(bytes.size());
  if (size < 20 || p[0] != 1) return false;
  parts->control = Get16(p + 2) | SE_SELF_RELATIVE;
  // The system list's offset comes before the access list's in the format; out must keep the same
  // order, and so must the arrays in Encode and SelfRelativeDescriptor.
  const uint32_t at[4] = {Get32(p + 4), Get32(p + 8), Get32(p + 12), Get32(p + 16)};
  std::string* out[4] = {&parts->owner, &parts->group, &parts->sacl, &parts->dacl};
  for (int i = 0; i < 4; ++i) {
    out[i]->clear();
    // Offset zero means the part is absent, which Parts shows as an empty string.
    if (!at[i]) continue;
    // Refused before size - at[i] is formed, as that unsigned difference would wrap.
    if (at[i] >= size) return false;
    const uint32_t n =
        i < 2 ? SidLength(p + at[i], size - at[i]) : AclLength(p + at[i], size - at[i]);
    if (!n) return false;
    out[i]->assign(bytes, at[i], n);
  }
  return true;
}

// Overwrites four existing bytes, low byte first: 20 becomes 14 00 00 00 in hex. The string must
// already reach at + 4.
void Put32(std::string* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Appends the parts behind the header and notes the length before each append as its offset. A
// 16-byte owner and a 28-byte access list land at 20 and 36, 64 bytes in all.
std::string Encode(const Parts& parts) {
  std::string out(20, '\0');
  out[0] = 1;
  uint16_t control = parts.control | SE_SELF_RELATIVE;
  const std::string* in[4] = {&parts.owner, &parts.group, &parts.sacl, &parts.dacl};
  for (int i = 0; i < 4; ++i) {
    if (in[i]->empty()) continue;
    Put32(&out, 4 + 4 * i, uint32_t(out.size()));
    out += *in[i];
  }
  // The flag is switched on here but not off, so a caller that leaves the access list out must
  // clear it in control beforehand.
  if (!parts.dacl.empty()) control |= SE_DACL_PRESENT;
  out[2] = char(control & 0xFF);
  out[3] = char(control >> 8);
  return out;
}

// Host owners: the agent's own user is the agent's account, others the
// Unix user and group SIDs Samba uses.
std::string UserSid(uid_t uid) {
  return uid == geteuid() ? AccountSid() : "S-1-22-1-" + std::to_string(uid);
}

// Takes the three permission bits of one class. Read and execute (5) give 0x120089 | 0x1200A0 =
// 0x1200A9.
uint32_t RightsOfMode(mode_t bits) {
  uint32_t rights = 0;
  if (bits & 4) rights |= 0x120089;  // FILE_GENERIC_READ
  if (bits & 2)
    rights |= 0x120116 | 0x10000 | 0x40;  // FILE_GENERIC_WRITE, DELETE, FILE_DELETE_CHILD
  if (bits & 1) rights |= 0x1200A0;       // FILE_GENERIC_EXECUTE
  return rights;
}

std::string Synthesised(const struct stat& st) {
  Parts parts;
  SidFromString(UserSid(st.st_uid), &parts.owner);
  SidFromString("S-1-22-2-" + std::to_string(st.st_gid), &parts.group);
  std::vector<KeyAce> aces;
  const std::string sids[3] = {UserSid(st.st_uid), "S-1-22-2-" + std::to_string(st.st_gid),
                               "S-1-1-0"};
  // The shift runs 6, 3, 0 for owner, group and everyone. Mode 0640 gives the owner read and
  // write, the group read, and everyone no entry at all, since empty rights add none.
  for (int i = 0; i < 3; ++i) {
    const uint32_t rights = RightsOfMode((st.st_mode >> (6 - 3 * i)) & 7);
    if (rights) aces.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, rights, sids[i]});
  }
  parts.dacl = EncodeAcl(aces);
  return Encode(parts);
}

const char* StoreOf(const std::string& hostPath) {
  return IsOnNtfsImage(hostPath) ? kNtfsName : kStoreName;
}

uint32_t HostOf(const char16_t* name, std::string* host) {
  std::string path;
  if (!name || !Utf16ToUtf8Text(name, &path)) return ERROR_INVALID_NAME;
  uint32_t error = ToHostPath(path, host);
  if (error != ERROR_SUCCESS) return error;
  struct stat st;
  // lstat makes a link count as itself, so one that leads nowhere still has a descriptor.
  return lstat(host->c_str(), &st) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Gives empty text for bytes that are no SID; SetEntriesInAclW tests for that.
std::string SidText(const std::string& binary) {
  std::string text;
  uint32_t used = 0;
  return SidToString(binary.data(), uint32_t(binary.size()), &text, &used) ? text : "";
}

}  // namespace

uint32_t ReadFileSecurity(const std::string& hostPath, std::string* descriptor) {
  const char* store = StoreOf(hostPath);
  // The first call asks just for the size. An attribute that is absent, empty or unreadable leads
  // to the descriptor made from the mode.
  const ssize_t n = lgetxattr(hostPath.c_str(), store, nullptr, 0);
  if (n > 0) {
    descriptor->resize(size_t(n));
    const ssize_t got = lgetxattr(hostPath.c_str(), store, &(*descriptor)[0], descriptor->size());
    // The attribute may have changed since its size was asked: a shorter value is cut to what
    // came, and a failed read falls through to the made descriptor.
    if (got > 0) {
      descriptor->resize(size_t(got));
      return ERROR_SUCCESS;
    }
  }
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  *descriptor = Synthesised(st);
  return ERROR_SUCCESS;
}

uint32_t WriteFileSecurity(const std::string& hostPath, const std::string& descriptor) {
  // Flag 0 creates the attribute or replaces it, and the l form acts on a link itself.
  if (lsetxattr(hostPath.c_str(), StoreOf(hostPath), descriptor.data(), descriptor.size(), 0) != 0)
    return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

uint32_t SelfRelativeDescriptor(const void* descriptor, std::string* bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(descriptor);
  if (!p || p[0] != 1) return ERROR_INVALID_SECURITY_DESCR;
  Parts parts;
  // Both forms begin with revision and control, so these can be read before it is known which form
  // this is.
  parts.control = Get16(p + 2);
  const uint8_t* at[4] = {};  // owner, group, sacl, dacl
  if (parts.control & SE_SELF_RELATIVE) {
    for (int i = 0; i < 4; ++i) {
      const uint32_t offset = Get32(p + 4 + 4 * i);
      at[i] = offset ? p + offset : nullptr;
    }
  } else {
    const _SECURITY_DESCRIPTOR* absolute = static_cast<const _SECURITY_DESCRIPTOR*>(descriptor);
    at[0] = reinterpret_cast<const uint8_t*>(absolute->Owner);
    at[1] = reinterpret_cast<const uint8_t*>(absolute->Group);
    at[2] = reinterpret_cast<const uint8_t*>(absolute->Sacl);
    at[3] = reinterpret_cast<const uint8_t*>(absolute->Dacl);
  }
  std::string* out[4] = {&parts.owner, &parts.group, &parts.sacl, &parts.dacl};
  for (int i = 0; i < 4; ++i) {
    if (!at[i]) continue;
    // No length comes with the pointers, so the format's own limits serve: 68 is the longest SID
    // (8 + 15 * 4), and 0xFFFF the most a 16-bit size field can hold.
    const uint32_t n = i < 2 ? SidLength(at[i], 68) : AclLength(at[i], 0xFFFF);
    if (!n) return ERROR_INVALID_SECURITY_DESCR;
    out[i]->assign(reinterpret_cast<const char*>(at[i]), n);
  }
  *bytes = Encode(parts);
  return ERROR_SUCCESS;
}

uint32_t GetNamedSecurityInfoW(const char16_t* name, uint32_t objectType, uint32_t information,
                               void** owner, void** group, void** dacl, void** sacl,
                               void** descriptor) {
  if (g_refusal) return g_refusal;
  if (objectType != SE_FILE_OBJECT || !descriptor) return ERROR_INVALID_PARAMETER;
  std::string host, bytes;
  uint32_t error = HostOf(name, &host);
  if (error == ERROR_SUCCESS) error = ReadFileSecurity(host, &bytes);
  if (error != ERROR_SUCCESS) return error;
  Parts all, chosen;
  if (!Decode(bytes, &all)) return ERROR_INVALID_SECURITY_DESCR;
  // The presence flags are cleared because the parts chosen may be fewer than those stored. Encode
  // sets the access list's flag again when there is one, and the system list's is restored below.
  chosen.control = all.control & ~(SE_DACL_PRESENT | kSeSaclPresent | kSeGroupDefaulted);
  if (information & OWNER_SECURITY_INFORMATION) chosen.owner = all.owner;
  if (information & GROUP_SECURITY_INFORMATION) chosen.group = all.group;
  if (information & DACL_SECURITY_INFORMATION) chosen.dacl = all.dacl;
  if (information & SACL_SECURITY_INFORMATION) {
    chosen.sacl = all.sacl;
    if (!all.sacl.empty()) chosen.control |= kSeSaclPresent;
  }
  const std::string out = Encode(chosen);
  uint8_t* block = static_cast<uint8_t*>(LocalMemoryAllocate(uint32_t(out.size())));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, out.data(), out.size());
  // Turns the offset stored in the block's header into an address inside the block, or null for an
  // absent part. These addresses live as long as the block and must not be freed by themselves.
  auto part = [&](void** where, size_t field) {
    if (!where) return;
    const uint32_t at = Get32(block + field);
    *where = at ? block + at : nullptr;
  };
  part(owner, 4);
  part(group, 8);
  part(sacl, 12);
  part(dacl, 16);
  *descriptor = block;
  return ERROR_SUCCESS;
}

uint32_t SetNamedSecurityInfoW(const char16_t* name, uint32_t objectType, uint32_t information,
                               const void* owner, const void* group, const void* dacl,
                               const void* sacl) {
  if (g_refusal) return g_refusal;
  if (objectType == SE_REGISTRY_KEY) {
    if (information & (GROUP_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION))
      return ERROR_INVALID_PARAMETER;  // keys keep an owner and an access list only
    return SetRegistryKeySecurity(name, information, owner, dacl);
  }
  if (objectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  std::string host, bytes;
  uint32_t error = HostOf(name, &host);
  // Starts from the current descriptor so that parts not selected survive. On a folder drive the
  // first call thereby stores the parts made from the mode too, and later changes of mode no
  // longer show.
  if (error == ERROR_SUCCESS) error = ReadFileSecurity(host, &bytes);
  if (error != ERROR_SUCCESS) return error;
  Parts parts;
  if (!Decode(bytes, &parts)) return ERROR_INVALID_SECURITY_DESCR;
  // False for null or malformed input, leaving the part as it was.
  auto sid = [](const void* p, std::string* out) {
    const uint32_t n = p ? SidLength(static_cast<const uint8_t*>(p), 68) : 0;
    if (!n) return false;
    out->assign(static_cast<const char*>(p), n);
    return true;
  };
  auto acl = [](const void* p, std::string* out) {
    const uint32_t n = p ? AclLength(static_cast<const uint8_t*>(p), 0xFFFF) : 0;
    if (!n) return false;
    out->assign(static_cast<const char*>(p), n);
    return true;
  };
  // Selecting a part and passing null for it is an error. Nothing is written until the selected
  // parts have all been accepted.
  if ((information & OWNER_SECURITY_INFORMATION) && !sid(owner, &parts.owner))
    return ERROR_INVALID_SID;
  if ((information & GROUP_SECURITY_INFORMATION) && !sid(group, &parts.group))
    return ERROR_INVALID_SID;
  if ((information & DACL_SECURITY_INFORMATION) && !acl(dacl, &parts.dacl))
    return ERROR_INVALID_PARAMETER;
  if ((information & SACL_SECURITY_INFORMATION) && !acl(sacl, &parts.sacl))
    return ERROR_INVALID_PARAMETER;
  return WriteFileSecurity(host, Encode(parts));
}

uint32_t SetEntriesInAclW(uint32_t count, const EXPLICIT_ACCESS_W* entries, const void* oldAcl,
                          void** newAcl) {
  if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  std::vector<KeyAce> aces;
  if (oldAcl) {
    const uint8_t* p = static_cast<const uint8_t*>(oldAcl);
    if (!DecodeAcl(p, AclLength(p, 0xFFFF), &aces)) return ERROR_INVALID_PARAMETER;
  }
  // Entries are applied in turn to one working list, so a later one sees what earlier ones did.
  // The caller's *newAcl is not set before they have all succeeded.
  for (uint32_t i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& entry = entries[i];
    std::string sid;
    // Names and binary SIDs both end as SID text, the form the list entries hold, so either kind
    // of trustee finds the same entries.
    if (entry.Trustee.TrusteeForm == TRUSTEE_IS_SID) {
      const uint8_t* binary = reinterpret_cast<const uint8_t*>(entry.Trustee.ptstrName);
      const uint32_t n = binary ? SidLength(binary, 68) : 0;
      sid = SidText(std::string(reinterpret_cast<const char*>(binary), n));
    } else {
      std::string name;
      if (!entry.Trustee.ptstrName || !Utf16ToUtf8Text(entry.Trustee.ptstrName, &name) ||
          !AccountSidByName(name, &sid))
        return kNoneMapped;
    }
    if (sid.empty()) return ERROR_INVALID_SID;
    const uint8_t flags = uint8_t(entry.grfInheritance & 0x1F);
    auto explicitOf = [&](const KeyAce& ace) {
      return ace.sid == sid && !(ace.flags & INHERITED_ACE);
    };
    // Removes the trustee's explicit allow entries; its denials and inherited entries stay.
    // SET_ACCESS then goes on to add the new grant, REVOKE_ACCESS is finished.
    if (entry.grfAccessMode == SET_ACCESS || entry.grfAccessMode == REVOKE_ACCESS) {
      std::vector<KeyAce> kept;
      for (const KeyAce& ace : aces)
        if (!(explicitOf(ace) && ace.type == ACCESS_ALLOWED_ACE_TYPE)) kept.push_back(ace);
      aces.swap(kept);
      if (entry.grfAccessMode == REVOKE_ACCESS) continue;
    }
    const uint8_t type =
        entry.grfAccessMode == DENY_ACCESS ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE;
    bool merged = false;
    // Widens an entry only when type and flags agree too, as one entry has a single inheritance
    // setting. Mask 0x1 merged with 0x2 becomes 0x3.
    for (KeyAce& ace : aces)
      if (explicitOf(ace) && ace.type == type && ace.flags == flags) {
        ace.mask |= entry.grfAccessPermissions;
        merged = true;
        break;
      }
    if (merged) continue;
    // Canonical order: explicit denials, explicit grants, inherited entries.
    size_t at = 0;
    // With a denial, a grant and an inherited entry in the list, a new denial stops at index 1 and
    // a new grant at index 2.
    while (at < aces.size() && !(aces[at].flags & INHERITED_ACE) &&
           (type == ACCESS_ALLOWED_ACE_TYPE || aces[at].type == ACCESS_DENIED_ACE_TYPE))
      ++at;
    aces.insert(aces.begin() + long(at), KeyAce{type, flags, entry.grfAccessPermissions, sid});
  }
  const std::string out = EncodeAcl(aces);
  *newAcl = LocalMemoryAllocate(uint32_t(out.size()));
  if (!*newAcl) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(*newAcl, out.data(), out.size());
  return ERROR_SUCCESS;
}

void BuildExplicitAccessWithNameW(EXPLICIT_ACCESS_W* access, char16_t* name, uint32_t permissions,
                                  uint32_t mode, uint32_t inheritance) {
  std::memset(access, 0, sizeof *access);
  access->grfAccessPermissions = permissions;
  access->grfAccessMode = mode;
  access->grfInheritance = inheritance;
  access->Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access->Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  // The pointer is kept, not the text, so name must outlive the use of access.
  access->Trustee.ptstrName = name;
}

void BuildTrusteeWithSidW(TRUSTEE_W* trustee, void* sid) {
  std::memset(trustee, 0, sizeof *trustee);
  trustee->TrusteeForm = TRUSTEE_IS_SID;
  trustee->TrusteeType = TRUSTEE_IS_UNKNOWN;
  // The SID's address travels in the name field; TrusteeForm is what tells SetEntriesInAclW to
  // read it as a SID.
  trustee->ptstrName = static_cast<char16_t*>(sid);
}

void RefuseFileSecurity(uint32_t error) { g_refusal = error; }

}  // namespace platform
