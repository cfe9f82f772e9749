// I/O buffers: one tracked block "Sup: IO Buffer" holding a 16-byte prefix
// and the packet. The capacity for the packet is never below 16432 bytes;
// buffers grow and are only made smaller on request (flag 1).
//
// Status codes: 36 a block whose prefix does not carry the magic, or a
// null argument; 14 out of memory (the caller's pointer is then unchanged).
// The _Trace forms take the caller's source position for the IOBUFF trace.
// No locks: a buffer has one user at a time.
#pragma once

#include "sup/net/command_packet.h"

enum : uint32_t {
  SYS_IO_BUFFER_MAGIC = 0x56129737,
  SYS_DEFAULT_BUFFER_LENGTH = 16432,
  SYS_IO_RESIZE_ALWAYS = 1,  // reallocate even when large enough
};

struct _tagSYSIO {
  uint32_t reserved[2];
  uint32_t magic;     // SYS_IO_BUFFER_MAGIC
  uint32_t capacity;  // bytes for the packet; the block is capacity + 16
};
static_assert(sizeof(_tagSYSIO) == 16, "I/O buffer prefix is 16 bytes");
static_assert(offsetof(_tagSYSIO, magic) == 8, "magic at 8");
static_assert(offsetof(_tagSYSIO, capacity) == 12, "capacity at 12");

// The packet of a buffer: the address after the prefix.
inline _tagSYSCMD_HDR* SvcIOBufferPacket(_tagSYSIO* buffer) {
  return reinterpret_cast<_tagSYSCMD_HDR*>(buffer + 1);
}

// 16432; also stored in *length when given.
SVCAPI uint32_t SvcGetDefaultBufferLength(uint32_t* length);
// 0 when buffer carries the magic, else 36.
SVCAPI uint32_t PrvCheckIOBuffer(const _tagSYSIO* buffer);

// *out = null, then a new buffer of capacity max(size, 16432).
SVCAPI uint32_t SvcAllocateIOBuffer_Trace(const char* file, uint32_t line, uint32_t flags,
                                          uint32_t size, _tagSYSIO** out);
// Capacity max(size, 16432): an existing buffer large enough is kept unless
// flag 1 is given; otherwise it is reallocated (content kept up to the new
// capacity), and a null *inout is allocated.
SVCAPI uint32_t SvcResizeIOBuffer_Trace(const char* file, uint32_t line, uint32_t flags,
                                        uint32_t size, _tagSYSIO** inout);
// Frees the block; null gives 0.
SVCAPI uint32_t SvcReleaseIOBuffer_Trace(const char* file, uint32_t line, _tagSYSIO* buffer);

#define SvcAllocateIOBuffer(flags, size, out) \
  SvcAllocateIOBuffer_Trace(__FILE__, __LINE__, (flags), (size), (out))
#define SvcResizeIOBuffer(flags, size, inout) \
  SvcResizeIOBuffer_Trace(__FILE__, __LINE__, (flags), (size), (inout))
#define SvcReleaseIOBuffer(buffer) SvcReleaseIOBuffer_Trace(__FILE__, __LINE__, (buffer))
