// MD5 and SHA-1 of one run of bytes, as the hash text the pieces and the
// store carry: the MD5 hex, then the SHA-1 hex, lower case.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

class PeerDigest {
 public:
  enum : size_t { MD5_TEXT = 32 };
  PeerDigest() : md5_(EVP_MD_CTX_new()), sha1_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha1_, EVP_sha1(), nullptr);
  }
  ~PeerDigest() {
    EVP_MD_CTX_free(md5_);
    EVP_MD_CTX_free(sha1_);
  }
  PeerDigest(const PeerDigest&) = delete;
  PeerDigest& operator=(const PeerDigest&) = delete;

  void Update(const void* data, size_t size) {
    EVP_DigestUpdate(md5_, data, size);
    EVP_DigestUpdate(sha1_, data, size);
  }
  std::string Text() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text;
    char hex[3];
    for (EVP_MD_CTX* context : {md5_, sha1_}) {
      EVP_DigestFinal_ex(context, bytes, &length);
      for (unsigned int i = 0; i < length; ++i) {
        snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
      }
    }
    return text;
  }

 private:
  EVP_MD_CTX* md5_;
  EVP_MD_CTX* sha1_;
};
