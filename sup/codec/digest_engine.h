// MD5 and SHA-1 over libcrypto's EVP interface, shared by the digest
// handles and the digest classes. Internal to the library: nothing here is
// exported. Not locked: one state belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace sup {

enum class DigestKind { Md5, Sha1 };

enum : uint32_t { MD5_DIGEST_BYTES = 16, SHA1_DIGEST_BYTES = 20 };

// One running digest. A state whose libcrypto context could not be made
// (out of memory) answers false to everything.
class DigestState {
 public:
  // Initialised and ready for data.
  explicit DigestState(DigestKind kind);
  // Copies the running state of other.
  DigestState(const DigestState& other);
  DigestState& operator=(const DigestState& other);
  ~DigestState();

  bool IsValid() const { return m_context != nullptr; }
  DigestKind Kind() const { return m_kind; }
  uint32_t Size() const { return m_kind == DigestKind::Md5 ? MD5_DIGEST_BYTES : SHA1_DIGEST_BYTES; }
  // Starts a new message.
  bool Reset();
  // A finished state takes no more data: false after Final until Reset.
  bool Update(const void* data, size_t length);
  // Writes Size() bytes; the state is finished until Reset (a second Final
  // is false).
  bool Final(uint8_t* digest);

 private:
  DigestKind m_kind;
  evp_md_ctx_st* m_context;
  bool m_finished;
};

// Two lower-case hex digits per byte, then a NUL: 2 * length + 1 bytes.
void DigestToHex(const uint8_t* digest, uint32_t length, char* text);

}  // namespace sup
