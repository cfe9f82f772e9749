/*
 * Converts key security between its structures and the self-relative binary form, and decides
 * which rights a set of SIDs gets. Encoding builds the parts as byte strings and puts their
 * offsets in a fixed 20-byte header; decoding checks each offset and size against the given length
 * before reading. InheritedSecurity and DefaultHiveSecurity supply the lists that CheckKeyAccess
 * later evaluates. The functions share no state and take no lock, so the caller guards the
 * structures it passes.
 */
#include "platform/registry_security.h"

#include <cstdlib>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/types.h"

namespace platform {
namespace {

void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// Shifting instead of copying memory gives little-endian bytes on any host.
void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites bytes that are already there, so out must be at least at + 4 long.
void SetU32(std::string* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string EncodeAcl(const std::vector<KeyAce>& aces) {
  std::string body;
  for (const KeyAce& ace : aces) {
    std::string sid;
    if (!SidFromString(ace.sid, &sid)) continue;
    body.push_back(static_cast<char>(ace.type));
    body.push_back(static_cast<char>(ace.flags));
    // An entry is 8 bytes plus its SID: S-1-1-0 takes 12 bytes, so its entry is 20 long.
    PutU16(&body, static_cast<uint16_t>(8 + sid.size()));
    PutU32(&body, ace.mask);
    body += sid;
  }
  std::string acl;
  acl.push_back(2);  // ACL revision
  acl.push_back(0);
  PutU16(&acl, static_cast<uint16_t>(8 + body.size()));
  PutU16(&acl, static_cast<uint16_t>(aces.size()));
  PutU16(&acl, 0);
  return acl + body;
}

bool DecodeAcl(const uint8_t* data, uint32_t length, std::vector<KeyAce>* aces) {
  if (length < 8) return false;
  uint32_t size = Get16(data + 2);
  uint32_t count = Get16(data + 4);
  // The list's own size field bounds the entries and may be smaller than length, but not larger.
  if (size < 8 || size > length) return false;
  aces->clear();
  uint32_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 8 > size) return false;
    uint32_t aceSize = Get16(data + at + 2);
    if (aceSize < 8 || at + aceSize > size) return false;
    KeyAce ace;
    ace.type = data[at];
    ace.flags = data[at + 1];
    ace.mask = Get32(data + at + 4);
    uint32_t used = 0;
    // On false, aces may already hold the entries read before the malformed one.
    if (!SidToString(data + at + 8, aceSize - 8, &ace.sid, &used)) return false;
    aces->push_back(ace);
    at += aceSize;
  }
  return true;
}

bool SidFromString(const std::string& text, std::string* binary) {
  if (text.compare(0, 4, "S-1-") != 0) return false;
  std::vector<uint64_t> parts;
  const char* p = text.c_str() + 4;
  while (*p) {
    char* end = nullptr;
    if (*p < '0' || *p > '9') return false;
    // A number too large for strtoull comes back as the largest 64-bit value, which the range
    // checks below then refuse.
    parts.push_back(strtoull(p, &end, 10));
    p = end;
    if (*p == '-') {
      ++p;
      // A trailing dash is malformed, as in "S-1-5-".
      if (!*p) return false;
    } else if (*p) {
      return false;
    }
  }
  // The first number is the 48-bit authority and at most 15 more may follow, the count SidToString
  // accepts too.
  if (parts.empty() || parts.size() > 16 || parts[0] > 0xFFFFFFFFFFFFull) return false;
  binary->clear();
  binary->push_back(1);
  binary->push_back(static_cast<char>(parts.size() - 1));
  // The authority is stored high byte first, the numbers after it low byte first. S-1-5-32-544
  // gives 1, 2, then 0 0 0 0 0 5, then 32 and 544 in four bytes each: 16 bytes.
  for (int i = 5; i >= 0; --i) binary->push_back(static_cast<char>((parts[0] >> (8 * i)) & 0xFF));
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFu) return false;
    PutU32(binary, static_cast<uint32_t>(parts[i]));
  }
  return true;
}

bool SidToString(const void* data, uint32_t length, std::string* text, uint32_t* used) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (length < 8 || p[0] != 1) return false;
  uint32_t count = p[1];
  // A count of 2 needs 8 + 4 * 2 = 16 bytes.
  if (count > 15 || length < 8 + 4 * count) return false;
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | p[2 + i];
  *text = "S-1-" + std::to_string(authority);
  for (uint32_t i = 0; i < count; ++i) *text += "-" + std::to_string(Get32(p + 8 + 4 * i));
  *used = 8 + 4 * count;
  return true;
}

std::string EncodeSecurity(const KeySecurity& security, uint32_t information) {
  // The header stays in front and offsets count from its start. With the owner S-1-5-32-544 and a
  // list, the owner lies at 20 and the list at 36. An offset left at 0 means the part is absent.
  std::string out(20, '\0');
  out[0] = 1;
  uint16_t control = SE_SELF_RELATIVE;
  std::string owner;
  if ((information & OWNER_SECURITY_INFORMATION) && SidFromString(security.owner, &owner)) {
    SetU32(&out, 4, static_cast<uint32_t>(out.size()));
    out += owner;
  }
  if (information & DACL_SECURITY_INFORMATION) {
    // The bit is set for a null list too; its offset of 0 is how DecodeSecurity tells a null list
    // from one not carried.
    control |= SE_DACL_PRESENT;
    if (security.daclPresent) {
      SetU32(&out, 16, static_cast<uint32_t>(out.size()));
      out += EncodeAcl(security.dacl);
    }
  }
  out[2] = static_cast<char>(control & 0xFF);
  out[3] = static_cast<char>(control >> 8);
  return out;
}

// Parts are stored as they are read, so a false result can leave security half changed. Decode
// into a copy when the old value matters.
bool DecodeSecurity(const void* data, uint32_t length, KeySecurity* security, bool* hasOwner,
                    bool* hasDacl) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  *hasOwner = *hasDacl = false;
  if (!p || length < 20 || p[0] != 1) return false;
  uint16_t control = Get16(p + 2);
  if (!(control & SE_SELF_RELATIVE)) return false;
  uint32_t ownerAt = Get32(p + 4);
  uint32_t daclAt = Get32(p + 16);
  if (ownerAt) {
    uint32_t used = 0;
    if (ownerAt >= length || !SidToString(p + ownerAt, length - ownerAt, &security->owner, &used))
      return false;
    *hasOwner = true;
  }
  if (control & SE_DACL_PRESENT) {
    *hasDacl = true;
    security->daclPresent = daclAt != 0;
    security->dacl.clear();
    if (daclAt && (daclAt >= length || !DecodeAcl(p + daclAt, length - daclAt, &security->dacl)))
      return false;
  }
  return true;
}

KeySecurity InheritedSecurity(const KeySecurity& parent, const std::string& owner) {
  KeySecurity child;
  child.owner = owner;
  child.daclPresent = parent.daclPresent;
  for (const KeyAce& ace : parent.dacl)
    if (ace.flags & CONTAINER_INHERIT_ACE) {
      // The inherit flag stays, so the entry passes on to deeper keys as well: flags 0x02 become
      // 0x12.
      KeyAce inherited = ace;
      inherited.flags |= INHERITED_ACE;
      child.dacl.push_back(inherited);
    }
  return child;
}

KeySecurity DefaultHiveSecurity(const std::string& owner) {
  KeySecurity security;
  security.owner = owner;
  security.dacl = {{ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, "S-1-5-18"},
                   {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, "S-1-5-32-544"},
                   {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, KEY_READ, "S-1-1-0"}};
  return security;
}

uint32_t MapKeyAccess(uint32_t access) {
  // The view flags select a path and are no rights, so they are dropped. GENERIC_READ with
  // KEY_WOW64_32KEY maps to 0x20019, plain KEY_READ.
  uint32_t mapped =
      access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (access & GENERIC_ALL) mapped |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) mapped |= KEY_READ;
  if (access & GENERIC_WRITE) mapped |= KEY_WRITE;
  return mapped;
}

uint32_t CheckKeyAccess(const KeySecurity& security, const std::vector<std::string>& sids,
                        uint32_t desired, uint32_t* granted) {
  desired = MapKeyAccess(desired);
  bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
  desired &= ~MAXIMUM_ALLOWED;
  auto isMine = [&](const std::string& sid) {
    for (const std::string& mine : sids)
      if (mine == sid) return true;
    return false;
  };
  if (!security.daclPresent) {
    *granted = maximum ? KEY_ALL_ACCESS : desired;
    return ERROR_SUCCESS;
  }
  uint32_t allowed = 0, denied = 0;
  // The owner may always read and change the key's security.
  if (isMine(security.owner)) allowed |= READ_CONTROL | WRITE_DAC;
  // The first entry that names a right decides it. A deny of 0x2 before an allow of 0xF003F leaves
  // 0xF003D: KEY_READ (0x20019) passes, KEY_WRITE (0x20006) fails for its bit 0x2.
  for (const KeyAce& ace : security.dacl) {
    if (!isMine(ace.sid)) continue;
    uint32_t mask = MapKeyAccess(ace.mask);
    if (ace.type == ACCESS_DENIED_ACE_TYPE)
      denied |= mask & ~allowed;
    else if (ace.type == ACCESS_ALLOWED_ACE_TYPE)
      allowed |= mask & ~denied;
  }
  // The open is refused as a whole when one asked right is missing; MAXIMUM_ALLOWED alone fails
  // only when nothing at all is allowed.
  if ((desired & allowed) != desired || (maximum && allowed == 0)) return ERROR_ACCESS_DENIED;
  *granted = maximum ? (allowed | desired) : desired;
  return ERROR_SUCCESS;
}

}  // namespace platform
