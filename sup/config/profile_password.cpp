// Passwords in profiles. They are stored encrypted with AES-256-GCM under
// a key of the configuration directory, bound to their section and key so
// that a value copied to another key does not decrypt. The older form (one
// numbered key per scrambled byte) is still read; the next write replaces
// it. A password is never traced.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <string>

#include "sup/codec/scrambler.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/file/file_record.h"
#include "sup/osd/osd_file.h"
#include "sup/osd/osd_private_file.h"
#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Turns a password into one line of profile text and back. A sealed value is the prefix followed
// by the base64 form of nonce, encrypted bytes and tag. Writing gets or creates the key file,
// seals, deletes the numbered keys of the older form and then stores the text. Reading picks the
// form by the prefix and never creates a key. Seal and Open must agree on the layout and on the
// text from Binding, or stored passwords no longer open.
const char kKeyFileName[] = "ktprofile.key";
const char kPrefix[] = "aes256gcm:";
const uint32_t kKeySize = 32;
const uint32_t kNonceSize = 12;
const uint32_t kTagSize = 16;
const uint32_t kMaxPassword = 255;
const uint32_t kLegacyKeys = 256;
const uint32_t kValueSize = 1024;

// Wipes a buffer of secret bytes when it goes out of scope.
struct Wiped {
  unsigned char* data;
  size_t size;
  // Uses OPENSSL_cleanse because a plain memset on a buffer about to go out of scope may be
  // optimized away.
  ~Wiped() { OPENSSL_cleanse(data, size); }
};

uint32_t ReadKeyFile(const char* path, unsigned char key[kKeySize]) {
  _tagSYSFILE file = {};
  Utf8ncpy(file.path, path, sizeof(file.path));
  file.mode = FILE_MODE_READ | FILE_MODE_SHARE_READ;
  uint32_t status = OsdOpenFileEx(&file);
  if (status != SVC_OK) return status;
  uint64_t length = 0;
  status = OsdGetFileLength(&file, &length);
  // The file must hold exactly 32 bytes. A shorter or longer one is refused rather than padded or
  // cut, and the status falls through so that the file is still closed.
  if (status == SVC_OK && length != kKeySize) status = SVC_OS_FAILURE;
  if (status == SVC_OK) {
    uint64_t offset = 0;
    uint32_t count = kKeySize;
    status = OsdReadFile(&file, &offset, &count, key);
    if (status == SVC_OK && count != kKeySize) status = SVC_OS_FAILURE;
  }
  OsdCloseFile(&file);
  return status;
}

// The profile key: read, or made on first use. 122 when there is none.
uint32_t GetProfileKey(bool create, unsigned char key[kKeySize]) {
  char path[SYSFILE_PATH_SIZE];
  char directory[SYSFILE_PATH_SIZE];
  SvcGetPathMap(PATHCONFIG, sizeof(directory), directory);
  if (!directory[0] || SvcGetPathName(PATHCONFIG, kKeyFileName, sizeof(path), path) != SVC_OK)
    return SVC_OS_FAILURE;
  if (ReadKeyFile(path, key) == SVC_OK) return SVC_OK;
  // A reader stops here: a newly made key could not open anything sealed earlier.
  if (!create) return SVC_OS_FAILURE;
  unsigned char fresh[kKeySize];
  Wiped wipe{fresh, sizeof(fresh)};
  if (RAND_bytes(fresh, sizeof(fresh)) != 1) return SVC_OS_FAILURE;
  SvcCreateDirectory(PATHCONFIG, "", 1);
  const uint32_t status = OsdCreatePrivateFile(path, fresh, sizeof(fresh));
  // Status 62 is let through to the second read, which settles whether a usable key is in place.
  if (status != SVC_OK && status != 62) {
    Msg(CRITICAL, "Sup: Cannot create the profile key file %s (status %lu)", path, status);
    return SVC_OS_FAILURE;
  }
  // Another process may have made it first: its key is the one.
  if (ReadKeyFile(path, key) != SVC_OK) {
    Msg(CRITICAL, "Sup: Cannot read the profile key file %s", path);
    return SVC_OS_FAILURE;
  }
  return SVC_OK;
}

// Lower-casing makes section "Db" with key "Pwd" give "db\npwd", so a change of case in the names
// does not stop a value from opening. The newline keeps "ab" + "c" apart from "a" + "bc".
std::string Binding(const char* section, const char* key) {
  std::string text = std::string(section ? section : "") + "\n" + (key ? key : "");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The password must have at most 255 bytes, which SvcPutProfilePassword checks, because sealed has
// room for 12 + 255 + 16 = 283. The output string is set only on success.
bool Seal(const unsigned char key[kKeySize], const std::string& binding, const char* password,
          std::string* out) {
  const int length = static_cast<int>(strlen(password));
  unsigned char sealed[kNonceSize + kMaxPassword + kTagSize];
  // GCM must not see the same nonce twice under one key, so each call draws a new one. Sealing the
  // same password again therefore gives a different text.
  if (RAND_bytes(sealed, kNonceSize) != 1) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0, tail = 0;
  // The update with a null output feeds the binding in as authenticated data, which is not stored.
  // It must precede the password, and the tag can be fetched only after the final step.
  bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(binding.data()),
                        static_cast<int>(binding.size())) == 1 &&
      EVP_EncryptUpdate(ctx, sealed + kNonceSize, &n,
                        reinterpret_cast<const unsigned char*>(password), length) == 1 &&
      EVP_EncryptFinal_ex(ctx, sealed + kNonceSize + n, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, sealed + kNonceSize + n + tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  const int total = static_cast<int>(kNonceSize) + n + tail + static_cast<int>(kTagSize);
  // Base64 turns each 3 bytes into 4 characters: the largest case, 283 bytes, needs 95 groups, 380
  // characters and the terminator.
  char text[((sizeof(sealed) + 2) / 3) * 4 + 1];
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), sealed, total);
  *out = std::string(kPrefix) + std::string(text, written);
  return true;
}

// The password of a sealed value into buffer; false when it does not open.
bool Open(const unsigned char key[kKeySize], const std::string& binding, const char* text,
          uint32_t size, char* buffer) {
  const size_t length = strlen(text);
  if (length % 4 != 0 || length > 4 * ((kNonceSize + kMaxPassword + kTagSize + 2) / 3))
    return false;
  unsigned char sealed[kNonceSize + kMaxPassword + kTagSize + 3];
  int total = EVP_DecodeBlock(sealed, reinterpret_cast<const unsigned char*>(text),
                              static_cast<int>(length));
  if (total < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes. A 6-byte password seals to 34 bytes and 48
  // characters ending in "=="; decoding gives 36, and taking off 2 leaves 34, of which 34 - 28 = 6
  // are the password.
  if (length >= 1 && text[length - 1] == '=') --total;
  if (length >= 2 && text[length - 2] == '=') --total;
  if (total < static_cast<int>(kNonceSize + kTagSize)) return false;
  const int cipherLength = total - static_cast<int>(kNonceSize + kTagSize);
  unsigned char plain[kMaxPassword + 1];
  Wiped wipe{plain, sizeof(plain)};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0, tail = 0;
  // The tag must be set before the final step, which is where it is verified. A different key,
  // section or key name, or an altered text, fails there, and nothing has been copied to the
  // caller yet.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(binding.data()),
                        static_cast<int>(binding.size())) == 1 &&
      EVP_DecryptUpdate(ctx, plain, &n, sealed + kNonceSize, cipherLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                          sealed + kNonceSize + cipherLength) == 1 &&
      EVP_DecryptFinal_ex(ctx, plain + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  plain[n + tail] = 0;
  Utf8ncpy(buffer, reinterpret_cast<const char*>(plain), size);
  return true;
}

// Gives "password3" for key "password" and index 3. Reading and deleting share it so that both
// address the same names.
void LegacyKeyName(const char* key, uint32_t i, char* out, uint32_t size) {
  Txtsnprintf(out, size, "%s%ld", key ? key : "", i);
}

// The older form: byte i in the low eight bits of key + i, scrambled.
void ReadLegacy(uint64_t handle, const char* section, const char* key, uint32_t size,
                char* buffer) {
  // Stops at a zero byte, which is also what a missing key yields through the default 0, or when
  // only the terminator still fits. A stored 0x1234 contributes 0x34.
  for (uint32_t i = 0; i + 1 < size; ++i) {
    char name[160];
    LegacyKeyName(key, i, name, sizeof(name));
    uint32_t number = 0;
    SvcGetProfileDword(handle, section, name, 0, &number);
    buffer[i] = static_cast<char>(number & 0xFF);
    buffer[i + 1] = 0;
    if (buffer[i] == 0) break;
  }
  SvcDecrypt(buffer);
}

}  // namespace

// Returns SVC_OK even when the password cannot be read; the buffer is then an empty string, and
// the trace message names only the section and key.
uint32_t SvcGetProfilePassword(uint64_t handle, const char* section, const char* key, uint32_t size,
                               char* buffer) {
  if (!buffer || size == 0) return SVC_OK;
  buffer[0] = 0;
  char value[kValueSize];
  SvcGetProfileString(handle, section, key, "", sizeof(value), value);
  if (strncmp(value, kPrefix, sizeof(kPrefix) - 1) != 0) {
    ReadLegacy(handle, section, key, size, buffer);
    return SVC_OK;
  }
  unsigned char profileKey[kKeySize];
  Wiped wipe{profileKey, sizeof(profileKey)};
  if (GetProfileKey(false, profileKey) != SVC_OK ||
      !Open(profileKey, Binding(section, key), value + sizeof(kPrefix) - 1, size, buffer)) {
    Msg(SUP_EXC, "Sup: The stored password %s.%s cannot be read", section ? section : "",
        key ? key : "");
    buffer[0] = 0;
  }
  return SVC_OK;
}

uint32_t SvcPutProfilePassword(uint64_t handle, const char* section, const char* key,
                               const char* password) {
  if (!password || strlen(password) > kMaxPassword) return SVC_BAD_ARGUMENT;
  unsigned char profileKey[kKeySize];
  Wiped wipe{profileKey, sizeof(profileKey)};
  uint32_t status = GetProfileKey(true, profileKey);
  if (status != SVC_OK) return status;
  std::string sealed;
  // Sealing comes before the deletions, so a failure to get the key or to encrypt leaves the
  // stored password as it was.
  if (!Seal(profileKey, Binding(section, key), password, &sealed)) return SVC_OS_FAILURE;
  // Whatever an earlier password left in the older form goes.
  for (uint32_t i = 0; i < kLegacyKeys; ++i) {
    char name[160];
    LegacyKeyName(key, i, name, sizeof(name));
    status = SvcDeleteProfileKey(handle, section, name);
    if (status != SVC_OK) return status;
  }
  return SvcPutProfileString(handle, section, key, sealed.c_str());
}
