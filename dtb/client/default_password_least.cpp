/*
 * Reads the stored value as plain text and chooses by its start: an empty or marked value is left
 * to the sealed password call, a plain one is copied out and then stored sealed. The local copy is
 * wiped on both ways.
 */
#include "dtb/client/default_password_least.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sup/config/profile_api.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSection[] = "configuration";
const char kKey[] = "defaultPassword";
// How the profile's password store marks a sealed value.
const char kSealedPrefix[] = "aes256gcm:";
const uint32_t kValueSize = 1024;

}  // namespace

uint32_t PrvEntGetDefaultPassword(uint64_t profile, uint32_t size, char* password) {
  if (!password || size == 0) return 0;
  password[0] = 0;
  char value[kValueSize];
  SvcGetProfileString(profile, kSection, kKey, "", sizeof(value), value);
  if (value[0] == 0 || strncmp(value, kSealedPrefix, sizeof(kSealedPrefix) - 1) == 0) {
    OPENSSL_cleanse(value, sizeof(value));
    return SvcGetProfilePassword(profile, kSection, kKey, size, password);
  }
  Utf8ncpy(password, value, size);
  // Storing takes value and not password, because password may have been cut to the caller's size.
  if (SvcPutProfilePassword(profile, kSection, kKey, value) != 0)
    Msg(DTB_TRACE, "Dtb: The plain %s.%s could not be stored sealed", kSection, kKey);
  OPENSSL_cleanse(value, sizeof(value));
  return 0;
}
