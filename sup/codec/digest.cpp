/*
 * Puts MD5 and SHA-1 behind typed handles, with one set of helpers serving both. The exported
 * functions pick a Kind and forward to a helper, which works on the DigestContext in the handle's
 * data block. Allocate builds that context and marks the handle ready; Reset, Update and Finalize
 * pin it through WithContext; Release withdraws the handle before destroying the context. The
 * hashing itself is done by sup::DigestState.
 */
#include "sup/codec/digest.h"

#include <cstring>
#include <new>

#include "sup/codec/digest_engine.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"

namespace {

struct Kind {
  uint32_t type;
  const char* description;
  sup::DigestKind digest;
};

const Kind kMd5 = {HANDLE_TYPE_MD5, "Sup: Md5 context", sup::DigestKind::Md5};
const Kind kSha1 = {HANDLE_TYPE_SHA1, "Sup: Sha1 context", sup::DigestKind::Sha1};

// Lives in the handle's data block, built there and destroyed before the
// handle is released.
struct DigestContext {
  explicit DigestContext(sup::DigestKind kind) : state(kind) {}
  sup::DigestState state;
  // Sized for the longer digest: SHA-1 fills all 20 bytes, MD5 the first 16.
  uint8_t digest[sup::SHA1_DIGEST_BYTES] = {};
};

uint32_t Allocate(const Kind& kind, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  uint64_t h = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(kind.type, sizeof(DigestContext), kind.description, &h, &data);
  if (status != SVC_OK) return status;
  DigestContext* context = new (data) DigestContext(kind.digest);
  // A constructor returns no status, so a failed libcrypto set-up appears here as an invalid
  // state.
  status = context->state.IsValid() ? SvcSetResourceReady(kind.type, h) : SVC_OUT_OF_MEMORY;
  if (status != SVC_OK) {
    context->~DigestContext();
    SvcReleaseResource(kind.type, h);
    return status;
  }
  *handle = h;
  return SVC_OK;
}

uint32_t Release(const Kind& kind, uint64_t handle) {
  void* data = nullptr;
  // Must come first: it yields the data pointer, and a handle it refuses stops here before the
  // destructor can run.
  const uint32_t status = SvcSetResourceNotReady(kind.type, handle, &data);
  if (status != SVC_OK) return status;
  static_cast<DigestContext*>(data)->~DigestContext();
  return SvcReleaseResource(kind.type, handle);
}

// Runs work on the pinned context and returns the pin.
template <typename Work>
uint32_t WithContext(const Kind& kind, uint64_t handle, Work work) {
  void* data = nullptr;
  const uint32_t status = SvcGetPointer(kind.type, handle, &data);
  if (status != SVC_OK) return status;
  // The result is held so that the pin goes back whether work succeeded or not; leaving early
  // between these calls would keep the handle pinned.
  const uint32_t result = work(*static_cast<DigestContext*>(data));
  SvcPutPointer(kind.type, handle, &data);
  return result;
}

uint32_t Reset(const Kind& kind, uint64_t handle) {
  return WithContext(kind, handle, [](DigestContext& c) -> uint32_t {
    std::memset(c.digest, 0, sizeof c.digest);
    return c.state.Reset() ? uint32_t(SVC_OK) : uint32_t(SVC_DIGEST_FAILED);
  });
}

uint32_t Update(const Kind& kind, uint64_t handle, const void* data, uint32_t length) {
  // Null with length 0 passes and adds no data, but still gives 195 once the digest is finished.
  if (!data && length) return SVC_BAD_ARGUMENT;
  return WithContext(kind, handle, [&](DigestContext& c) -> uint32_t {
    return c.state.Update(data, length) ? uint32_t(SVC_OK) : uint32_t(SVC_DIGEST_FAILED);
  });
}

uint32_t Finalize(const Kind& kind, uint64_t handle, char* text) {
  if (!text) return SVC_BAD_ARGUMENT;
  return WithContext(kind, handle, [&](DigestContext& c) -> uint32_t {
    if (!c.state.Final(c.digest)) return SVC_DIGEST_FAILED;
    // For MD5, 16 bytes become 32 digits and a NUL. If Final failed, text is left untouched.
    sup::DigestToHex(c.digest, c.state.Size(), text);
    return SVC_OK;
  });
}

}  // namespace

uint32_t SvcMd5Allocate(uint64_t* handle) { return Allocate(kMd5, handle); }
uint32_t SvcMd5Release(uint64_t handle) { return Release(kMd5, handle); }
uint32_t SvcMd5Reset(uint64_t handle) { return Reset(kMd5, handle); }
uint32_t SvcMd5Update(uint64_t handle, const void* data, uint32_t length) {
  return Update(kMd5, handle, data, length);
}
uint32_t SvcMd5Finalize(uint64_t handle, char* text) { return Finalize(kMd5, handle, text); }

uint32_t SvcSha1Allocate(uint64_t* handle) { return Allocate(kSha1, handle); }
uint32_t SvcSha1Release(uint64_t handle) { return Release(kSha1, handle); }
uint32_t SvcSha1Reset(uint64_t handle) { return Reset(kSha1, handle); }
uint32_t SvcSha1Update(uint64_t handle, const void* data, uint32_t length) {
  return Update(kSha1, handle, data, length);
}
uint32_t SvcSha1Finalize(uint64_t handle, char* text) { return Finalize(kSha1, handle, text); }
