/*
 * Turns a password into a 128-byte verifier and checks a given password against a stored value.
 * Making a verifier writes the iteration count and a random salt beside the derived key; checking
 * reads both back, so the same password derives the same key. The leading magic selects that
 * route. A value whose first byte is zero is refused, and the rest go through the older scrambled
 * form, which has its own result.
 */
#include "dtb/service/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "sup/codec/scrambler.h"

namespace {

// Layout of a verifier: magic, iterations, salt, derived key, zeros.
const uint8_t kMagic[4] = {'P', 'B', 'K', '1'};
enum : uint32_t {
  kIterationsAt = 4,
  kSaltAt = 8,
  kSaltSize = 16,
  kKeyAt = kSaltAt + kSaltSize,
  kKeySize = 32,
  kIterations = 100000,
  kMaxIterations = 10000000,
};
// The key starts at 8 + 16 = 24 and ends at 56, so 72 of the 128 bytes stay zero.
static_assert(kKeyAt + kKeySize <= DTB_PASSWORD_SIZE, "a verifier fits the property");

// The password as at most 63 bytes, as a login buffer holds it.
size_t Length(const char* password) { return strnlen(password, DTB_PASSWORD_TEXT - 1); }

bool Derive(const char* password, const uint8_t* salt, uint32_t iterations, uint8_t* key) {
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(Length(password)), salt, kSaltSize,
                           static_cast<int>(iterations), EVP_sha256(), kKeySize, key) == 1;
}

}  // namespace

uint32_t PrvMakePasswordVerifier(const char* password, uint8_t stored[DTB_PASSWORD_SIZE]) {
  memset(stored, 0, DTB_PASSWORD_SIZE);
  memcpy(stored, kMagic, sizeof(kMagic));
  const uint32_t iterations = kIterations;
  memcpy(stored + kIterationsAt, &iterations, sizeof(iterations));
  if (RAND_bytes(stored + kSaltAt, kSaltSize) != 1 ||
      !Derive(password, stored + kSaltAt, iterations, stored + kKeyAt)) {
    // Wiping a half-made verifier leaves zeros, which PrvCheckPassword refuses on the first byte.
    OPENSSL_cleanse(stored, DTB_PASSWORD_SIZE);
    return 5;
  }
  return 0;
}

DtbPasswordMatch PrvCheckPassword(const uint8_t stored[DTB_PASSWORD_SIZE], const char* password) {
  if (stored[0] == 0) return DTB_PASSWORD_WRONG;
  if (memcmp(stored, kMagic, sizeof(kMagic)) == 0) {
    uint32_t iterations = 0;
    memcpy(&iterations, stored + kIterationsAt, sizeof(iterations));
    // The count comes from stored data: the upper bound limits the work of one check and keeps the
    // cast to int in Derive positive.
    if (iterations == 0 || iterations > kMaxIterations) return DTB_PASSWORD_WRONG;
    uint8_t key[kKeySize];
    bool same = Derive(password, stored + kSaltAt, iterations, key) &&
                CRYPTO_memcmp(key, stored + kKeyAt, kKeySize) == 0;
    OPENSSL_cleanse(key, sizeof(key));
    return same ? DTB_PASSWORD_MATCHES : DTB_PASSWORD_WRONG;
  }
  // The older scrambled form: a text of letter pairs.
  char text[DTB_PASSWORD_SIZE + 1];
  memcpy(text, stored, DTB_PASSWORD_SIZE);
  text[DTB_PASSWORD_SIZE] = 0;
  char plain[DTB_PASSWORD_TEXT] = {};
  char given[DTB_PASSWORD_TEXT] = {};
  SvcDecrypt2(plain, text, sizeof(plain));
  // At most 63 bytes go into the zeroed 64, so the full-size comparison below also covers the end
  // of the text.
  memcpy(given, password, Length(password));
  const bool same = CRYPTO_memcmp(plain, given, sizeof(plain)) == 0;
  OPENSSL_cleanse(plain, sizeof(plain));
  OPENSSL_cleanse(given, sizeof(given));
  OPENSSL_cleanse(text, sizeof(text));
  return same ? DTB_PASSWORD_MATCHES_OLD_FORM : DTB_PASSWORD_WRONG;
}
