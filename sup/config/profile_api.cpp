// Opening, closing and locating profile handles; the string sections
// published as macros; the Basic Services step of profiles.
#include "sup/config/profile_api.h"

#include <new>

#include "sup++/config/y_profile_resource.h"
#include "sup++/core/y_error.h"
#include "sup/codec/scrambler.h"
#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_call.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/language.h"
#include "sup/trace/trace.h"

namespace {

// Turns plain function calls into operations on TQ profile objects, and their exceptions into
// status codes. Opening gives the caller a handle and publishes the string sections as macros;
// SvcOpenSystemProfile also applies the scramble key found in the file. Location and override text
// are reached through PrvProfileCall with that handle, until SvcCloseProfileEx closes the profile
// and releases it. PrvInitProfiles makes the profile lock and PrvDeinitProfiles deletes it.
const uint32_t kPathSize = 4096;
const uint32_t kMacroNameSize = 128;
const uint32_t kMacroValueSize = 1024;

uint32_t OpenProfile(uint32_t index, const char* name, const char* commandLine, bool create,
                     uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  char path[kPathSize];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  if (status != SVC_OK) return status;
  try {
    TQ::YProfileResource resource(path, commandLine ? commandLine : "");
    if (create)
      resource.Create();
    else
      resource.Open();
    // The handle has to outlive the local resource object, so ownership is given up once the open
    // or create has succeeded. *handle is written only at the end and stays 0 when a step throws.
    const uint64_t made = resource.ReleaseOwnership();
    if (!create) PrvLoadProfileStrings(made);
    *handle = made;
    return SVC_OK;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  }
}

uint32_t ApplyScrambleKey(uint64_t handle) {
  char text[256];
  SvcGetProfileString(handle, "configuration", "scrambleKey", "", sizeof(text), text);
  if (!text[0]) {
    // An empty setting clears the key in use, so one set by an earlier open does not linger.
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

void PublishSection(uint64_t handle, TQ::YProfile& profile, const TQ::YString& section) {
  uint32_t id = 0;
  profile.BeginKeyEnum(section, &id);
  while (profile.EnumKey(&id, true)) {
    char name[kMacroNameSize];
    char value[kMacroValueSize];
    Utf8ncpy(name, profile.GetKey().c_str(), sizeof(name));
    Utf8ncpy(value, profile.GetValue().c_str(), sizeof(value));
    // The status is ignored, so a key that cannot be set does not stop the ones after it.
    SvcSetCustomKey(handle, name, value);
  }
}

}  // namespace

uint32_t SvcOpenProfile(uint32_t index, const char* name, const char* commandLine,
                        uint64_t* handle) {
  return OpenProfile(index, name, commandLine, false, handle);
}

uint32_t SvcCreateProfile(uint32_t index, const char* name, const char* commandLine,
                          uint64_t* handle) {
  return OpenProfile(index, name, commandLine, true, handle);
}

uint32_t SvcOpenSystemProfile(uint64_t* handle) {
  uint32_t status = SvcOpenProfile(PATHCONFIG, SvcGetOEMDataEx()->configFileName, nullptr, handle);
  if (status == SVC_OK) status = ApplyScrambleKey(*handle);
  // Only a refused scramble key leaves an open handle here: a failed open has set it to 0, and a
  // null handle pointer was turned away. The close's own status is dropped, so the caller sees the
  // first error.
  if (status != SVC_OK && handle && *handle) {
    SvcCloseProfile(*handle);
    *handle = 0;
  }
  return status;
}

uint32_t SvcCloseProfileEx(uint64_t handle, uint32_t) {
  try {
    TQ::YProfileResource resource(handle);
    resource.TakeOwnership();
    // The release below runs also when the commit throws: the handle goes
    // either way, and the commit's error is the result.
    {
      // The block ends this pointer's life before Release runs on the same handle.
      TQ::YProfileResourcePtr profile(handle);
      profile->Close();
    }
    resource.Release();
    return SVC_OK;
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  } catch (const std::bad_alloc&) {
    return SVC_OUT_OF_MEMORY;
  }
}

uint32_t SvcCloseProfile(uint64_t handle) { return SvcCloseProfileEx(handle, 1); }

uint32_t SvcCloseSystemProfile(uint64_t handle) { return SvcCloseProfile(handle); }

uint32_t SvcSetProfileLocation(uint64_t handle, uint32_t index, const char* name) {
  char path[kPathSize];
  uint32_t status = SvcGetPathName(index, name, sizeof(path), path);
  // A name that does not resolve returns before the profile is touched, which then keeps its
  // current file.
  if (status != SVC_OK) return status;
  return PrvProfileCall(handle, [&](TQ::YProfile& profile) { profile.SetLocation(path); });
}

uint32_t SvcGetCommandLineFromProfile(uint64_t handle, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_BAD_ARGUMENT;
  // Emptied first, so that the caller gets an empty text also when the handle is bad.
  buffer[0] = '\0';
  return PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    Utf8ncpy(buffer, profile.GetCommandLine().c_str(), size);
  });
}

uint32_t SvcPutCommandLineInProfile(uint64_t handle, const char* text) {
  return PrvProfileCall(handle,
                        [&](TQ::YProfile& profile) { profile.PutCommandLine(text ? text : ""); });
}

uint32_t PrvLoadProfileStrings(uint64_t handle) {
  char language[16];
  if (SvcGetLanguage(sizeof(language), language) != SVC_OK || !language[0])
    Utf8ncpy(language, "eng", sizeof(language));
  PrvProfileCall(handle, [&](TQ::YProfile& profile) {
    PublishSection(handle, profile, "strings.eng");
    // The language goes second, so its text wins where both sections define a key, and the English
    // text stays where the language lacks one. With "eng" the section is not published twice.
    if (Utf8icmp(language, "eng") != 0)
      PublishSection(handle, profile, TQ::YString("strings.") + language);
  });
  return SVC_OK;
}

uint32_t PrvInitProfiles() {
  uint32_t status = PrvInitializeSemaphore(SYSSEM_LOCK, &SvcGetGlobalDataEx()->profileLock);
  if (status != SVC_OK) return status;
  // The upgrade runs once the lock exists and has no influence on the result.
  SvcConvertIniFile();
  return SVC_OK;
}

uint32_t PrvDeinitProfiles() {
  PrvDeleteSemaphore(&SvcGetGlobalDataEx()->profileLock);
  return SVC_OK;
}
