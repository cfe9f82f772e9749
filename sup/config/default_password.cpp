#include "sup/config/default_password.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sup/codec/scrambler.h"
#include "sup/config/profile_api.h"
#include "sup/core/brand.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSection[] = "configuration";
const char kKey[] = "defaultPassword";
const char kSealedPrefix[] = "aes256gcm:";
const uint32_t kValueSize = 1024;

}  // namespace

uint32_t SvcGetDefaultPassword(uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_BAD_ARGUMENT;
  buffer[0] = 0;
  uint64_t profile = 0;
  uint32_t status = SvcOpenSystemProfile(&profile);
  if (status != SVC_OK) return status;
  char value[kValueSize];
  SvcGetProfileString(profile, kSection, kKey, "", sizeof(value), value);
  if (strncmp(value, kSealedPrefix, sizeof(kSealedPrefix) - 1) == 0) {
    // A sealed value that will not open is a failure, not an empty password.
    status = SvcGetProfilePassword(profile, kSection, kKey, size, buffer);
    if (status != SVC_OK) buffer[0] = 0;
  } else if (value[0]) {
    Utf8ncpy(buffer, value, size);
    // The plain text leaves the file: from now on it is kept sealed.
    if (SvcPutProfilePassword(profile, kSection, kKey, value) != SVC_OK)
      Msg(SUP_EXC, "Sup: The default password could not be sealed in the profile");
  } else {
    SvcDecrypt2(buffer, SvcGetOEMDataEx()->stamp, size);
  }
  OPENSSL_cleanse(value, sizeof(value));
  SvcCloseSystemProfile(profile);
  return status;
}
