// The system profile in its simplest working form: an in-memory image that
// starts empty and lives as long as the process (no file is read or
// written yet). Command-line overrides apply as they will with the file.
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sup/command_line_option.h"
#include "sup/formatter.h"
#include "sup/global_data.h"
#include "sup/handle_table.h"
#include "sup/profile_api.h"
#include "sup/resource_lock.h"
#include "sup/runtime_number.h"
#include "sup/scrambler.h"
#include "sup/status.h"
#include "sup/trace.h"
#include "sup/utf8_string.h"

namespace {

// What a PROFILE handle holds: which image it reads.
struct ProfileRecord {
  uint32_t system;
};

// Guards g_systemImage. It is held only inside ReadImage and WriteImage, not while a caller's
// buffer is filled.
std::mutex g_imageLock;
// Maps the lower-case section name, then the lower-case key name, to the value as written. One
// image serves every PROFILE handle, so closing a handle discards no values.
std::map<std::string, std::map<std::string, std::string>> g_systemImage;

// A null text becomes an empty name. The cast matters because tolower is undefined for most
// negative values, which bytes from 0x80 up have where char is signed.
std::string Lower(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Neither image access lets an allocation failure out of the C functions.
bool ReadImage(const char* section, const char* key, std::string* value) {
  try {
    std::lock_guard<std::mutex> guard(g_imageLock);
    // find adds nothing on a miss, as [] would. The value is copied while the lock is held, so a
    // later write cannot change what the caller got.
    auto s = g_systemImage.find(Lower(section));
    if (s == g_systemImage.end()) return false;
    auto k = s->second.find(Lower(key));
    if (k == s->second.end()) return false;
    *value = k->second;
    return true;
  } catch (...) {
    return false;
  }
}

void WriteImage(const char* section, const char* key, const char* value) {
  try {
    std::lock_guard<std::mutex> guard(g_imageLock);
    // A null value is stored as empty text. The key then exists, and a read returns the empty text
    // instead of the default.
    g_systemImage[Lower(section)][Lower(key)] = value ? value : "";
  } catch (...) {
  }
}

// Strict number: decimal, or hexadecimal after "0x"; blanks around it.
bool ParseNumber(const char* text, uint32_t* out) {
  while (*text == ' ' || *text == '\t') ++text;
  int base = 10;
  // Only the prefix selects the base: "10" is 10, "0x10" is 16 and "010" is still 10.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  uint64_t value = 0;
  const char* start = text;
  for (; *text; ++text) {
    int c = static_cast<unsigned char>(*text);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = std::tolower(c) - 'a' + 10;
    else
      break;
    value = value * base + static_cast<uint64_t>(digit);
    // Tested after each digit, so value is at most 0xFFFFFFFF before the next step and the 64-bit
    // product cannot overflow. "4294967295" passes; "4294967296" is refused at its last digit.
    if (value > 0xFFFFFFFFu) return false;
  }
  // No digit was found, as with an empty text, "0x" alone or "-5".
  if (text == start) return false;
  while (*text == ' ' || *text == '\t') ++text;
  // Other text after the number spoils it: "12 " is accepted, "12a" is not.
  if (*text) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

uint32_t ApplyScrambleKey(uint64_t handle) {
  char text[256];
  // Read through the handle, so a command-line override of the key counts too.
  SvcGetProfileString(handle, "configuration", "scrambleKey", "", sizeof(text), text);
  if (!text[0]) {
    PrvSetScrambleKey(nullptr);
    return SVC_OK;
  }
  uint8_t key[5];
  if (PrvParseScrambleKey(text, key) != SVC_OK) {
    Msg(CRITICAL, "Sup: Bad value for configuration key scrambleKey: '%s'", text);
    return SVC_BAD_ARGUMENT;
  }
  PrvSetScrambleKey(key);
  return SVC_OK;
}

}  // namespace

uint32_t SvcOpenSystemProfile(uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_PROFILE, sizeof(ProfileRecord),
                                        "Sup++: Profile Resource", handle, &data);
  if (status != SVC_OK) return status;
  static_cast<ProfileRecord*>(data)->system = 1;
  // The record is filled in before the handle becomes ready, and ApplyScrambleKey runs after that
  // because it reads through the handle.
  status = SvcSetResourceReady(HANDLE_TYPE_PROFILE, *handle);
  if (status == SVC_OK) status = ApplyScrambleKey(*handle);
  if (status != SVC_OK) {
    // This also covers a handle that never became ready, since SvcCloseProfile lets that status
    // pass and goes on to the release.
    SvcCloseProfile(*handle);
    *handle = 0;
  }
  return status;
}

uint32_t SvcCloseProfile(uint64_t handle) {
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_PROFILE, handle, nullptr);
  if (status != SVC_OK && status != SVC_HANDLE_NOT_READY) return status;
  return SvcReleaseResource(HANDLE_TYPE_PROFILE, handle);
}

uint32_t SvcCloseSystemProfile(uint64_t handle) { return SvcCloseProfile(handle); }

uint32_t SvcGetProfileString(uint64_t handle, const char* section, const char* key,
                             const char* defaultValue, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_OK;
  // The default goes in first, so every return below leaves it there unless a value was found.
  Utf8ncpy(buffer, defaultValue ? defaultValue : "", size);
  if (handle == 0) {
    char value[1024];
    uint32_t status = SvcGetStringFromCommandLine(0, nullptr, section, key, sizeof(value), value);
    if (status == SVC_OK) Utf8ncpy(buffer, value, size);
    return status;
  }
  ProfileRecord* record = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_PROFILE, handle, &record) != SVC_OK) return SVC_OK;
  char value[1024];
  // The profile's own override text is empty: the process's command line.
  if (SvcGetStringFromCommandLine(0, "", section, key, sizeof(value), value) == SVC_OK) {
    Utf8ncpy(buffer, value, size);
  } else {
    std::string stored;
    if (ReadImage(section, key, &stored)) Utf8ncpy(buffer, stored.c_str(), size);
  }
  SvcPutPointer(HANDLE_TYPE_PROFILE, handle, &record);
  return SVC_OK;
}

uint32_t SvcPutProfileString(uint64_t handle, const char* section, const char* key,
                             const char* value) {
  if (!section || !key) return SVC_OK;
  ProfileRecord* record = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_PROFILE, handle, &record) != SVC_OK) return SVC_OK;
  // The record is fetched only to check the handle. An override on the command line still hides
  // the value stored here from later reads.
  WriteImage(section, key, value);
  SvcPutPointer(HANDLE_TYPE_PROFILE, handle, &record);
  return SVC_OK;
}

uint32_t SvcGetProfileDword(uint64_t handle, const char* section, const char* key,
                            uint32_t defaultValue, uint32_t* out) {
  if (!out) return SVC_OK;
  *out = defaultValue;
  if (handle == 0) return SvcGetDwordFromCommandLine(0, nullptr, section, key, out);
  // The largest default, "4294967295", takes 10 digits and a NUL.
  char defaultText[16];
  Txtsnprintf(defaultText, sizeof(defaultText), "%lu", defaultValue);
  char text[256];
  SvcGetProfileString(handle, section, key, defaultText, sizeof(text), text);
  uint32_t value;
  if (ParseNumber(text, &value)) *out = value;
  return SVC_OK;
}

uint32_t SvcGetProfileGuid(uint64_t handle, const char* section, const char* key,
                           const _tagGuid* defaultValue, _tagGuid* out) {
  if (!out) return SVC_OK;
  char text[64];
  SvcGetProfileString(handle, section, key, "", sizeof(text), text);
  _tagGuid parsed;
  // Parsing into a local keeps a malformed value out of *out. Without a default, *out then stays
  // as the caller left it.
  if (text[0] && SvcParseGuid(text, &parsed) == SVC_OK)
    *out = parsed;
  else if (defaultValue)
    *out = *defaultValue;
  return SVC_OK;
}

uint32_t SvcPutProfileGuid(uint64_t handle, const char* section, const char* key,
                           const _tagGuid* value) {
  if (!value) return SVC_OK;
  char text[64];
  // Eight upper-case digits per word, padded with zeros: 0x1002 becomes "00001002". The text is 37
  // characters long and fits.
  Txtsnprintf(text, sizeof(text), "{%8.8lX-%8.8lX-%8.8lX-%8.8lX}", value->word[0], value->word[1],
              value->word[2], value->word[3]);
  return SvcPutProfileString(handle, section, key, text);
}

uint32_t PrvInitProfiles() {
  return PrvInitializeSemaphore(SYSSEM_LOCK, &SvcGetGlobalDataEx()->profileLock);
}

uint32_t PrvDeinitProfiles() {
  PrvDeleteSemaphore(&SvcGetGlobalDataEx()->profileLock);
  return SVC_OK;
}
