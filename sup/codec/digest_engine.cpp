/*
 * Runs MD5 or SHA-1 through a libcrypto context that each DigestState owns, and turns finished
 * digests into hex text. A null context marks a state that could not be set up or copied, and the
 * methods test for it before use. The finished flag blocks Update and Final from the first Final
 * until Reset.
 */
#include "sup/codec/digest_engine.h"

#include <openssl/evp.h>

namespace sup {

namespace {

// Fetched once: an implicit fetch on every initialisation costs more than
// hashing a short text.
const EVP_MD* Algorithm(DigestKind kind) {
  static const EVP_MD* const md5 = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    // If the fetch fails, the built-in method table is used instead.
    return md ? md : EVP_md5();
  }();
  static const EVP_MD* const sha1 = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md ? md : EVP_sha1();
  }();
  return kind == DigestKind::Md5 ? md5 : sha1;
}

}  // namespace

DigestState::DigestState(DigestKind kind)
    : m_kind(kind), m_context(EVP_MD_CTX_new()), m_finished(false) {
  // Freeing on a failed Reset lets IsValid report both kinds of failure.
  if (m_context && !Reset()) {
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
  }
}

DigestState::DigestState(const DigestState& other)
    : m_kind(other.m_kind), m_context(EVP_MD_CTX_new()), m_finished(other.m_finished) {
  if (m_context && (!other.m_context || !EVP_MD_CTX_copy_ex(m_context, other.m_context))) {
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
  }
}

DigestState& DigestState::operator=(const DigestState& other) {
  if (this == &other) return *this;
  m_kind = other.m_kind;
  m_finished = other.m_finished;
  // An invalid target gets a new context here, so assigning a valid state can make it usable
  // again.
  if (!m_context) m_context = EVP_MD_CTX_new();
  if (m_context && (!other.m_context || !EVP_MD_CTX_copy_ex(m_context, other.m_context))) {
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
  }
  return *this;
}

DigestState::~DigestState() { EVP_MD_CTX_free(m_context); }

bool DigestState::Reset() {
  m_finished = false;
  return m_context && EVP_DigestInit_ex(m_context, Algorithm(m_kind), nullptr) == 1;
}

bool DigestState::Update(const void* data, size_t length) {
  // Tested before the length, so even an empty update fails after Final.
  if (!m_context || m_finished) return false;
  if (length == 0) return true;
  return data && EVP_DigestUpdate(m_context, data, length) == 1;
}

bool DigestState::Final(uint8_t* digest) {
  if (!m_context || m_finished) return false;
  // Set before the libcrypto call, so a failed Final also needs a Reset.
  m_finished = true;
  unsigned int size = 0;
  return EVP_DigestFinal_ex(m_context, digest, &size) == 1 && size == Size();
}

void DigestToHex(const uint8_t* digest, uint32_t length, char* text) {
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < length; ++i) {
    // Byte 0xA9 gives 'a' from its high half, then '9'.
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  text[2 * length] = 0;
}

}  // namespace sup
