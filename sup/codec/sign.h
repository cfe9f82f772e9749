// Sign contexts (handle type SIGN): a keyed SHA-1 over the key given at
// initialisation followed by every byte passed to SvcSignDigest. The
// signature is the SHA-1 hex text with its NUL, always 41 bytes. A context
// goes from fresh (0) to signing (1) or verifying (2) with its
// initialisation call and stays there; finalising changes neither the state
// nor the digest (a second finalise fails with 195). One thread at a time.
//
// Status codes: those of the handle table (4, 5, 8) and of tracked memory
// (14); 36 for a null pointer; 3 for a call in the wrong state; 195 when the
// digest fails (the state is then unchanged); 197 for a signature that does
// not verify.
#pragma once

#include "sup/codec/digest.h"
#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_SIGNATURE_SIZE = 41,
  SVC_SIGNATURE_MISMATCH = 197,
};

SVCAPI uint32_t SvcSignAllocate(uint64_t* handle);
SVCAPI uint32_t SvcSignRelease(uint64_t handle);
SVCAPI uint32_t SvcSignInitializeForSigning(uint64_t handle, uint32_t length, const void* data);
SVCAPI uint32_t SvcSignInitializeForVerification(uint64_t handle, uint32_t length,
                                                 const void* data);
// Only in state 1 or 2.
SVCAPI uint32_t SvcSignDigest(uint64_t handle, uint32_t length, const void* data);
// State 1 only: clears the 41 bytes of signature, writes the hex text and
// sets *length to 41.
SVCAPI uint32_t SvcSignFinalizeSigning(uint64_t handle, uint32_t* length, char* signature);
// State 2 only: 0 when length is 41 and all 41 bytes (the NUL included)
// equal the digest, compared in constant time; else 197. signature is read
// only when length is 41.
SVCAPI uint32_t SvcSignFinalizeVerification(uint64_t handle, uint32_t length,
                                            const char* signature);
