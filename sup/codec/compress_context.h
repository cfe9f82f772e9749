// Compression contexts: typed handles (COMPRESS) holding the block coder's
// work memory, and the functions that code blocks with them. The plain
// forms pin the handle for the call; the Ex forms take a context pointer the
// caller pinned already (their handle argument is not used). Pinning only
// keeps a context from being released under its user: two threads must not
// code with one context at the same time.
//
// Status codes: those of the handle table for a bad, stale or wrong-typed
// handle (4, 5, 8) and of tracked memory (14); 36 for a null pointer; the
// decoder's 36 and 194 (sup/codec/lzrw_compress.h).
#pragma once

#include "sup/codec/lzrw_compress.h"
#include "sup/core/sup_types.h"

enum : uint32_t { HANDLE_TYPE_COMPRESS = 0x10006 };

// Allocates a ready context with its work memory. *handle is 0 on failure.
SVCAPI uint32_t SvcAllocateCompressionContext(uint64_t* handle);
// As above, then pins it and stores the pointer for the Ex functions; a
// failed pin releases the context and returns the pin's status.
SVCAPI uint32_t SvcAllocateCompressionContextEx(uint64_t* handle, void** context);
// Marks the context not ready (waiting for its pins), frees its memory and
// releases the handle.
SVCAPI uint32_t SvcReleaseCompressionContext(uint64_t handle);
// Returns the pin held in *context (set to null), then releases. When the
// pin cannot be returned (10: not this handle's pointer) nothing is released.
SVCAPI uint32_t SvcReleaseCompressionContextEx(uint64_t handle, void** context);

// Encode: the destination must hold length + 4 bytes; *outLength gets the
// block's length. Decode: *outLength is in and out, as for
// PrvDecompressBlock: the destination's room on entry, the decoded length
// on return.
SVCAPI uint32_t SvcCompress(uint64_t handle, const void* source, uint32_t length, void* destination,
                            uint32_t* outLength);
SVCAPI uint32_t SvcDecompress(uint64_t handle, const void* source, uint32_t length,
                              void* destination, uint32_t* outLength);
SVCAPI uint32_t SvcCompressEx(uint64_t handle, void* context, const void* source, uint32_t length,
                              void* destination, uint32_t* outLength);
SVCAPI uint32_t SvcDecompressEx(uint64_t handle, void* context, const void* source, uint32_t length,
                                void* destination, uint32_t* outLength);

// Compresses length bytes of buffer in place; the buffer must hold
// length + 4 bytes. The block is coded into the context's destination work
// buffer (grown to length + 512 bytes) and copied back. A failure to grow
// it leaves the buffer untouched.
SVCAPI uint32_t SvcCompressIntoSameBufferEx(uint64_t handle, void* context, void* buffer,
                                            uint32_t length, uint32_t* outLength);
// Decodes the block of compressedLength bytes in buffer in place; the buffer
// must hold expectedLength bytes. 194 (and the buffer untouched) when the
// block does not decode to exactly expectedLength bytes; 36 for a corrupt
// block. *outLength is set on success only.
SVCAPI uint32_t SvcDecompressIntoSameBufferEx(uint64_t handle, void* context, void* buffer,
                                              uint32_t compressedLength, uint32_t expectedLength,
                                              uint32_t* outLength);

// The worst-case growth of a block: 4.
SVCAPI uint32_t SvcGetCompressionExpandSize(uint32_t* size);
SVCAPI uint32_t SvcGetCompressionExpandSizeEx();
