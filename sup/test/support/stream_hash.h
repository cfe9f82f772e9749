// The hash text a piece stream carries for a stream's bytes: the MD5 digest
// then the SHA-1 digest, lower-case hex. Worked out with OpenSSL, apart from
// the library's own digests, so that tests check the agent independently.
#pragma once

#include <openssl/evp.h>

#include <string>

inline std::string StreamHash(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const EVP_MD* md : {EVP_md5(), EVP_sha1()}) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 15];
    }
  }
  return text;
}
