// MD5 and SHA-1 digests as typed handles (MD5, SHA1). A handle is made
// initialised; any number of updates follow, then Finalize writes the digest
// as lower-case hex text with its NUL, and Reset starts the next message.
// Each call pins the handle for its length only: one handle is used by one
// thread at a time.
//
// Status codes: those of the handle table (4 unknown or stale handle, 5 wrong
// type, 8 not ready) and of tracked memory (14); 36 for a null pointer;
// 195 when libcrypto fails, which includes an update or a second Finalize
// after Finalize without Reset.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  HANDLE_TYPE_SIGN = 0x10017,
  HANDLE_TYPE_SHA1 = 0x10018,
  HANDLE_TYPE_MD5 = 0x10019,
};

enum : uint32_t {
  SVC_DIGEST_FAILED = 195,
  SVC_MD5_TEXT_SIZE = 33,   // 32 hex digits and the NUL
  SVC_SHA1_TEXT_SIZE = 41,  // 40 hex digits and the NUL
};

SVCAPI uint32_t SvcMd5Allocate(uint64_t* handle);
SVCAPI uint32_t SvcMd5Release(uint64_t handle);
SVCAPI uint32_t SvcMd5Reset(uint64_t handle);
SVCAPI uint32_t SvcMd5Update(uint64_t handle, const void* data, uint32_t length);
// text: SVC_MD5_TEXT_SIZE bytes.
SVCAPI uint32_t SvcMd5Finalize(uint64_t handle, char* text);

SVCAPI uint32_t SvcSha1Allocate(uint64_t* handle);
SVCAPI uint32_t SvcSha1Release(uint64_t handle);
SVCAPI uint32_t SvcSha1Reset(uint64_t handle);
SVCAPI uint32_t SvcSha1Update(uint64_t handle, const void* data, uint32_t length);
// text: SVC_SHA1_TEXT_SIZE bytes.
SVCAPI uint32_t SvcSha1Finalize(uint64_t handle, char* text);
