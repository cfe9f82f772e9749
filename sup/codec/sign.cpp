/*
 * Signs and verifies data with a SHA-1 digest written as hex text. A sign handle owns a SHA-1
 * handle, and its state records which kind of initialisation was done. The caller initialises with
 * opening data, adds more through SvcSignDigest and ends with the finalizer that fits the state.
 * The SHA-1 handle is not reset here, so one sign handle serves for one signature or one check.
 */
#include "sup/codec/sign.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/status.h"

namespace {

enum : uint32_t { kFresh = 0, kSigning = 1, kVerifying = 2 };

// The sha1 handle is owned: it is made in SvcSignAllocate and released with the sign handle.
struct SignContext {
  uint64_t sha1;
  uint32_t state;
};

template <typename Work>
uint32_t WithContext(uint64_t handle, Work work) {
  void* data = nullptr;
  const uint32_t status = SvcGetPointer(HANDLE_TYPE_SIGN, handle, &data);
  if (status != SVC_OK) return status;
  const uint32_t result = work(*static_cast<SignContext*>(data));
  SvcPutPointer(HANDLE_TYPE_SIGN, handle, &data);
  return result;
}

uint32_t Initialize(uint64_t handle, uint32_t length, const void* data, uint32_t state) {
  if (!data && length) return SVC_BAD_ARGUMENT;
  return WithContext(handle, [&](SignContext& c) -> uint32_t {
    // The opening data is hashed ahead of anything SvcSignDigest adds. The state changes only
    // after this succeeds.
    if (SvcSha1Update(c.sha1, data, length) != SVC_OK) return SVC_DIGEST_FAILED;
    c.state = state;
    return SVC_OK;
  });
}

}  // namespace

uint32_t SvcSignAllocate(uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  uint64_t h = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_SIGN, sizeof(SignContext), "Sup: Sign context", &h, &data);
  if (status != SVC_OK) return status;
  SignContext* context = static_cast<SignContext*>(data);
  status = SvcSha1Allocate(&context->sha1);
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_SIGN, h);
  if (status != SVC_OK) {
    // SvcSha1Allocate sets its out argument to 0 before anything else, so nonzero means there is a
    // SHA-1 handle to release.
    if (context->sha1) SvcSha1Release(context->sha1);
    SvcReleaseResource(HANDLE_TYPE_SIGN, h);
    return status;
  }
  *handle = h;
  return SVC_OK;
}

uint32_t SvcSignRelease(uint64_t handle) {
  void* data = nullptr;
  const uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_SIGN, handle, &data);
  if (status != SVC_OK) return status;
  // Done while the data block still exists, because the SHA-1 handle is stored in it.
  SvcSha1Release(static_cast<SignContext*>(data)->sha1);
  return SvcReleaseResource(HANDLE_TYPE_SIGN, handle);
}

uint32_t SvcSignInitializeForSigning(uint64_t handle, uint32_t length, const void* data) {
  return Initialize(handle, length, data, kSigning);
}

uint32_t SvcSignInitializeForVerification(uint64_t handle, uint32_t length, const void* data) {
  return Initialize(handle, length, data, kVerifying);
}

uint32_t SvcSignDigest(uint64_t handle, uint32_t length, const void* data) {
  if (!data && length) return SVC_BAD_ARGUMENT;
  return WithContext(handle, [&](SignContext& c) -> uint32_t {
    if (c.state != kSigning && c.state != kVerifying) return SVC_NOT_INITIALISED;
    // Pieces simply join up: "ab" followed by "c" gives the same digest as "abc".
    return SvcSha1Update(c.sha1, data, length) == SVC_OK ? uint32_t(SVC_OK)
                                                         : uint32_t(SVC_DIGEST_FAILED);
  });
}

uint32_t SvcSignFinalizeSigning(uint64_t handle, uint32_t* length, char* signature) {
  if (!length || !signature) return SVC_BAD_ARGUMENT;
  return WithContext(handle, [&](SignContext& c) -> uint32_t {
    if (c.state != kSigning) return SVC_NOT_INITIALISED;
    // Clears the whole buffer because verification compares all SVC_SIGNATURE_SIZE bytes,
    // including any after the text's NUL. If finalizing fails, signature is left zeroed and
    // *length unchanged.
    std::memset(signature, 0, SVC_SIGNATURE_SIZE);
    const uint32_t status = SvcSha1Finalize(c.sha1, signature);
    if (status != SVC_OK) return status;
    *length = SVC_SIGNATURE_SIZE;
    return SVC_OK;
  });
}

uint32_t SvcSignFinalizeVerification(uint64_t handle, uint32_t length, const char* signature) {
  return WithContext(handle, [&](SignContext& c) -> uint32_t {
    if (c.state != kVerifying) return SVC_NOT_INITIALISED;
    char expected[SVC_SIGNATURE_SIZE] = {};
    const uint32_t status = SvcSha1Finalize(c.sha1, expected);
    if (status != SVC_OK) return status;
    // Checked after the digest is finalized, so a wrong length or a null signature also uses up
    // the handle.
    if (length != SVC_SIGNATURE_SIZE || !signature) return SVC_SIGNATURE_MISMATCH;
    // Compares every byte, taking a time that does not depend on where the two differ.
    return CRYPTO_memcmp(expected, signature, SVC_SIGNATURE_SIZE) == 0
               ? uint32_t(SVC_OK)
               : uint32_t(SVC_SIGNATURE_MISMATCH);
  });
}
