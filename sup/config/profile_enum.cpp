// Key-line enumeration, line search and deletion on profile handles.
#include "sup/config/profile_api.h"
#include "sup/config/profile_call.h"
#include "sup/text/utf8_string.h"

namespace {

// Walks, searches and deletes the lines of an open profile for callers that hold only a handle.
// The work runs inside PrvProfileCall, which pins the profile and turns its exceptions into status
// codes. A walk keeps its position in the caller's lineId: a find-first call sets it, and each
// find-next call must be given the same variable. The find functions drop the code PrvProfileCall
// returns, while the deletions pass it on. Null names become empty strings.
TQ::YString Text(const char* text) { return TQ::YString(text ? text : ""); }

void CopyOut(const TQ::YString& text, uint32_t size, char* buffer) {
  // A null buffer or a zero size skips the copy, so a caller may ask for the key alone or the
  // value alone.
  if (buffer && size) Utf8ncpy(buffer, text.c_str(), size);
}

// EnumKey from *lineId; 0 and the line's key and value, or 64.
uint32_t NextKey(TQ::YProfile& profile, uint32_t keySize, char* key, uint32_t valueSize,
                 char* value, uint32_t* lineId) {
  if (!profile.EnumKey(lineId, true)) return SVC_NOT_FOUND;
  CopyOut(profile.GetKey(), keySize, key);
  CopyOut(profile.GetValue(), valueSize, value);
  return SVC_OK;
}

}  // namespace

uint32_t SvcFindFirstProfileKeyInSectionEx(uint64_t handle, uint32_t, const char* section,
                                           uint32_t keySize, char* key, uint32_t valueSize,
                                           char* value, uint32_t* lineId) {
  if (!lineId) return SVC_NOT_FOUND;
  *lineId = 0;
  // This result stands when the pin or the enumeration throws, so the caller sees a failing
  // profile and an exhausted section alike.
  uint32_t result = SVC_NOT_FOUND;
  PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    profile.BeginKeyEnum(Text(section), lineId);
    result = NextKey(profile, keySize, key, valueSize, value, lineId);
  });
  return result;
}

uint32_t SvcFindFirstProfileKeyInSection(uint64_t handle, const char* section, uint32_t keySize,
                                         char* key, uint32_t valueSize, char* value,
                                         uint32_t* lineId) {
  return SvcFindFirstProfileKeyInSectionEx(handle, 0, section, keySize, key, valueSize, value,
                                           lineId);
}

uint32_t SvcFindNextProfileKeyInSectionEx(uint64_t handle, uint32_t, uint32_t keySize, char* key,
                                          uint32_t valueSize, char* value, uint32_t* lineId) {
  if (!lineId) return SVC_NOT_FOUND;
  uint32_t result = SVC_NOT_FOUND;
  PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    result = NextKey(profile, keySize, key, valueSize, value, lineId);
  });
  return result;
}

uint32_t SvcFindNextProfileKeyInSection(uint64_t handle, uint32_t keySize, char* key,
                                        uint32_t valueSize, char* value, uint32_t* lineId) {
  return SvcFindNextProfileKeyInSectionEx(handle, 0, keySize, key, valueSize, value, lineId);
}

// Returns SVC_OK even when no line matches or the profile fails, so the caller must judge by
// *lineId, which is NO_LINE when the handle cannot be pinned.
uint32_t SvcFindProfileLine(uint64_t handle, const char* section, const char* key,
                            const char* value, uint32_t* lineId) {
  if (!lineId) return SVC_BAD_ARGUMENT;
  uint32_t id = TQ::YProfileContext::NO_LINE;
  PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    profile.BeginKeyEnum(Text(section), Text(key), &id);
    while (profile.EnumKey(&id, true)) {
      // Without a value the first line of the key ends the search; with one, the loop goes on to
      // the first line whose value equals it, ignoring case.
      if (!value || Utf8icmp(profile.GetValue().c_str(), value) == 0) break;
    }
  });
  *lineId = id;
  return SVC_OK;
}

uint32_t SvcDeleteProfileKey(uint64_t handle, const char* section, const char* key) {
  return PrvProfileCall(
      handle, [&](TQ::YProfile& profile) { profile.DeleteKey(Text(section), Text(key)); });
}

uint32_t SvcDeleteProfileLine(uint64_t handle, uint32_t lineId) {
  return PrvProfileCall(handle, [&](TQ::YProfile& profile) { profile.DeleteLine(lineId); });
}

uint32_t SvcDeleteProfileSection(uint64_t handle, const char* section) {
  return PrvProfileCall(handle,
                        [&](TQ::YProfile& profile) { profile.DeleteSection(Text(section)); });
}
