// Values of profile handles: strings, numbers, yes/no, object ids and
// string arrays.
#include <string>

#include "sup++/util/number_string.h"
#include "sup/config/command_line_option.h"
#include "sup/config/profile_api.h"
#include "sup/config/profile_call.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_number.h"
#include "sup/text/string_format_util.h"
#include "sup/text/utf8_string.h"

namespace {

// Reads and writes typed values of a profile, with conversions between text and numbers, flags,
// ids and lists. Most getters put the default in place first, then let PrvProfileCall overwrite
// it, and report SVC_OK even if the profile throws; the setters return the error code. For
// strings, and the ids and arrays built on them, and for dwords, handle 0 means the command line
// instead of a profile, and there the lookup's own status is returned. Array items point into text
// that must be kept alive beyond the call.
const uint32_t kArrayTextSize = 1024;
const uint32_t kGuidTextSize = 64;

TQ::YString Text(const char* text) { return TQ::YString(text ? text : ""); }

// *out = the default, then what read gives when it does not throw. 0.
template <typename T, typename Read>
uint32_t ReadValue(uint64_t handle, T defaultValue, T* out, Read&& read) {
  // With no place for the result the profile is not consulted at all, and the call still counts as
  // successful.
  if (!out) return SVC_OK;
  *out = defaultValue;
  // The status is dropped: if read throws, the assignment never happens and the default stays.
  PrvProfileCall(handle, [&](TQ::YProfile& profile) { *out = static_cast<T>(read(profile)); });
  return SVC_OK;
}

// A number read as a string with the default in decimal, so that an
// override wins and a value that is not a number gives the default.
template <typename T>
uint32_t ReadNumber(uint64_t handle, const char* section, const char* key, T defaultValue, T* out) {
  return ReadValue(handle, defaultValue, out, [&](TQ::YProfile& profile) {
    // The default makes a round trip: for a missing key, 30 goes in as "30" and comes back as the
    // number 30.
    const TQ::YString text =
        profile.GetString(Text(section), Text(key), TQ::YUtil::NumberToString<T>(defaultValue));
    return TQ::YUtil::StringToNumber<T>(text);
  });
}

template <typename T>
uint32_t WriteNumber(uint64_t handle, const char* section, const char* key, uint32_t hexadecimal,
                     T value) {
  // An explicit T fixes the width that PutNumber works with; any non-zero hexadecimal selects that
  // notation.
  return PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    profile.PutNumber<T>(Text(section), Text(key), value, hexadecimal != 0);
  });
}

}  // namespace

uint32_t SvcGetProfileString(uint64_t handle, const char* section, const char* key,
                             const char* defaultValue, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_OK;
  Utf8ncpy(buffer, defaultValue ? defaultValue : "", size);
  if (handle == 0) {
    // The lookup goes to a local buffer first, so the default already in the caller's buffer
    // survives when the option is not found.
    char value[kArrayTextSize];
    uint32_t status = SvcGetStringFromCommandLine(0, nullptr, section, key, sizeof(value), value);
    if (status == SVC_OK) Utf8ncpy(buffer, value, size);
    return status;
  }
  return SvcGetProfileStringEx(handle, 0, section, key, defaultValue, size, buffer);
}

// Handle 0 gets no command-line lookup here; it goes to PrvProfileCall like any other handle.
// Callers that want the lookup use SvcGetProfileString.
uint32_t SvcGetProfileStringEx(uint64_t handle, uint32_t, const char* section, const char* key,
                               const char* defaultValue, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_OK;
  Utf8ncpy(buffer, defaultValue ? defaultValue : "", size);
  PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    const TQ::YString value = profile.GetString(Text(section), Text(key), Text(defaultValue));
    Utf8ncpy(buffer, value.c_str(), size);
  });
  return SVC_OK;
}

uint32_t SvcPutProfileString(uint64_t handle, const char* section, const char* key,
                             const char* value) {
  return SvcPutProfileStringEx(handle, 0, section, key, value);
}

uint32_t SvcPutProfileStringEx(uint64_t handle, uint32_t, const char* section, const char* key,
                               const char* value) {
  // A null value is passed on as an empty string; it does not ask for the key to be deleted.
  return PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    profile.PutString(Text(section), Text(key), Text(value));
  });
}

uint32_t SvcGetProfileDword(uint64_t handle, const char* section, const char* key,
                            uint32_t defaultValue, uint32_t* out) {
  if (!out) return SVC_OK;
  *out = defaultValue;
  // Only the dword getter among the number getters turns to the command line for handle 0; the
  // word and time getters pass every handle on to the profile.
  if (handle == 0) return SvcGetDwordFromCommandLine(0, nullptr, section, key, out);
  return ReadNumber<uint32_t>(handle, section, key, defaultValue, out);
}

uint32_t SvcPutProfileDword(uint64_t handle, const char* section, const char* key,
                            uint32_t hexadecimal, uint32_t value) {
  return WriteNumber<uint32_t>(handle, section, key, hexadecimal, value);
}

uint32_t SvcGetProfileWord(uint64_t handle, const char* section, const char* key,
                           uint16_t defaultValue, uint16_t* out) {
  return ReadNumber<uint16_t>(handle, section, key, defaultValue, out);
}

uint32_t SvcPutProfileWord(uint64_t handle, const char* section, const char* key,
                           uint32_t hexadecimal, uint16_t value) {
  return WriteNumber<uint16_t>(handle, section, key, hexadecimal, value);
}

uint32_t SvcGetProfileTime(uint64_t handle, const char* section, const char* key,
                           uint64_t defaultValue, uint64_t* out) {
  return ReadValue(handle, defaultValue, out, [&](TQ::YProfile& profile) {
    // Reads the number directly instead of going through text as ReadNumber does; the default is
    // handed to the profile as a number.
    return profile.GetNumber<uint64_t>(Text(section), Text(key), defaultValue);
  });
}

uint32_t SvcPutProfileTime(uint64_t handle, const char* section, const char* key,
                           uint32_t hexadecimal, uint64_t value) {
  return WriteNumber<uint64_t>(handle, section, key, hexadecimal, value);
}

uint32_t SvcGetProfileYesNo(uint64_t handle, const char* section, const char* key,
                            int32_t defaultValue, int32_t* out) {
  // A value that was read comes out as 1 or 0, but if the profile throws, defaultValue stays as
  // given: a default of 5 remains 5. Callers should test for non-zero rather than for 1.
  return ReadValue(handle, defaultValue, out, [&](TQ::YProfile& profile) {
    return profile.GetYesNo(Text(section), Text(key), defaultValue != 0) ? 1 : 0;
  });
}

uint32_t SvcPutProfileYesNo(uint64_t handle, const char* section, const char* key, int32_t value) {
  return PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    profile.PutYesNo(Text(section), Text(key), value != 0);
  });
}

// Works for handle 0 too, since the text comes from SvcGetProfileString. With no usable text and
// no default, *out is left untouched, so the caller should set it beforehand.
uint32_t SvcGetProfileGuid(uint64_t handle, const char* section, const char* key,
                           const _tagGuid* defaultValue, _tagGuid* out) {
  if (!out) return SVC_OK;
  char text[kGuidTextSize];
  SvcGetProfileString(handle, section, key, "", sizeof(text), text);
  // Parsing goes to a separate variable, so text that fails to parse cannot leave a half-written
  // id in *out.
  _tagGuid parsed;
  if (text[0] && SvcParseGuid(text, &parsed) == SVC_OK)
    *out = parsed;
  else if (defaultValue)
    *out = *defaultValue;
  return SVC_OK;
}

uint32_t SvcPutProfileGuid(uint64_t handle, const char* section, const char* key,
                           const _tagGuid* value) {
  if (!value) return SVC_BAD_ARGUMENT;
  char text[kGuidTextSize];
  // Writes four groups of eight hexadecimal digits: the words 1, 2, 3, 4 give
  // {00000001-00000002-00000003-00000004}. That is 37 characters, well within the 64 bytes.
  Txtsnprintf(text, sizeof(text), "{%8.8lX-%8.8lX-%8.8lX-%8.8lX}", value->word[0], value->word[1],
              value->word[2], value->word[3]);
  return SvcPutProfileString(handle, section, key, text);
}

uint32_t SvcGetProfileStringArrayEx(uint64_t handle, uint32_t, const char* section, const char* key,
                                    uint32_t maximum, uint32_t* count, void*, char** items, void*) {
  if (!count || !items) return SVC_BAD_ARGUMENT;
  *count = 0;
  char text[kArrayTextSize];
  uint32_t status = SvcGetProfileString(handle, section, key, "", sizeof(text), text);
  // Ends the call only for handle 0, where the command line may report a status; *count is already
  // 0 then. For a profile, a missing key arrives as empty text and goes on to the parser.
  if (status != SVC_OK) return status;
  // The items point into a copy that outlives the call.
  char* kept = nullptr;
  if (handle == 0) {
    // One string per thread holds the text, so the items stay usable only until the next call with
    // handle 0 on the same thread, which replaces it.
    thread_local std::string s_commandLineText;
    s_commandLineText = text;
    kept = &s_commandLineText[0];
  } else {
    // The profile keeps this copy, so the items depend on it and not on the local text. If the
    // copy fails, its status is returned and items is not filled.
    status = PrvProfileCall(handle, [&](TQ::YProfile& profile) { kept = profile.KeepText(text); });
    if (status != SVC_OK) return status;
  }
  return SvcParseProfileStringArray(kept, maximum, count, items);
}

uint32_t SvcGetProfileStringArray(uint64_t handle, const char* section, const char* key,
                                  uint32_t maximum, uint32_t* count, void* spare1, char** items,
                                  void* spare2) {
  return SvcGetProfileStringArrayEx(handle, 0, section, key, maximum, count, spare1, items, spare2);
}

uint32_t SvcPutProfileStringArrayEx(uint64_t handle, uint32_t flags, const char* section,
                                    const char* key, uint32_t count, const char* const* items) {
  char text[kArrayTextSize];
  // The joined text must fit in 1024 bytes; when formatting fails, the value already in the
  // profile is left alone.
  uint32_t status = SvcFormatProfileStringArray(count, items, sizeof(text), text);
  if (status != SVC_OK) return status;
  return SvcPutProfileStringEx(handle, flags | 1, section, key, text);
}

uint32_t SvcPutProfileStringArray(uint64_t handle, const char* section, const char* key,
                                  uint32_t count, const char* const* items) {
  return SvcPutProfileStringArrayEx(handle, 0, section, key, count, items);
}

uint32_t SvcFormatProfileStringArray(uint32_t count, const char* const* strings, uint32_t size,
                                     char* output) {
  return SvcFormatStringArray(count, strings, size, output);
}

// The values point into text instead of being copied, so the caller must keep that buffer alive
// and unchanged for as long as it uses them.
uint32_t SvcParseProfileStringArray(char* text, uint32_t capacity, uint32_t* count, char** values) {
  return SvcParseStringArray(text, capacity, count, values);
}
