/*
 * Allocates, resizes and releases packet buffers as single tracked blocks with a prefix in front
 * of the packet. Allocation and resizing round the requested size up to the default length, refuse
 * capacities near the 32-bit limit and stamp the prefix with the magic and the capacity. Resizing
 * and releasing check that magic before they touch a block, and releasing clears it.
 */
#include "sup/net/io_buffer.h"

#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

const char kDescription[] = "Sup: IO Buffer";
// Larger capacities would wrap the block size.
const uint32_t kMaxCapacity = 0xFFFF0000;

// A request for 100 bytes gives 16432; a request for 20000 stays 20000.
uint32_t Capacity(uint32_t size) {
  return size < SYS_DEFAULT_BUFFER_LENGTH ? static_cast<uint32_t>(SYS_DEFAULT_BUFFER_LENGTH) : size;
}

void Stamp(_tagSYSIO* buffer, uint32_t capacity) {
  buffer->magic = SYS_IO_BUFFER_MAGIC;
  buffer->capacity = capacity;
}

}  // namespace

uint32_t SvcGetDefaultBufferLength(uint32_t* length) {
  if (length) *length = SYS_DEFAULT_BUFFER_LENGTH;
  return SYS_DEFAULT_BUFFER_LENGTH;
}

uint32_t PrvCheckIOBuffer(const _tagSYSIO* buffer) {
  return buffer != nullptr && buffer->magic == SYS_IO_BUFFER_MAGIC ? SVC_OK : SVC_BAD_ARGUMENT;
}

uint32_t SvcAllocateIOBuffer_Trace(const char* file, uint32_t line, uint32_t flags, uint32_t size,
                                   _tagSYSIO** out) {
  if (out == nullptr) return SVC_BAD_ARGUMENT;
  *out = nullptr;
  const uint32_t capacity = Capacity(size);
  // At the limit the block size is 0xFFFF0000 + 16 = 0xFFFF0010, which still fits in 32 bits.
  if (capacity > kMaxCapacity) return SVC_OUT_OF_MEMORY;
  void* block = nullptr;
  uint32_t status =
      Dbg_SvcAllocateMemory(file, line, capacity + sizeof(_tagSYSIO), 0, kDescription, &block);
  if (status != SVC_OK) return status;
  _tagSYSIO* buffer = static_cast<_tagSYSIO*>(block);
  Stamp(buffer, capacity);
  Msg(IOBUFF, "Buff: %p Allocated of size %lu in %s, line %lu", buffer, capacity, file, line);
  *out = buffer;
  return SVC_OK;
}

uint32_t SvcResizeIOBuffer_Trace(const char* file, uint32_t line, uint32_t flags, uint32_t size,
                                 _tagSYSIO** inout) {
  if (inout == nullptr) return SVC_BAD_ARGUMENT;
  _tagSYSIO* buffer = *inout;
  if (buffer != nullptr && PrvCheckIOBuffer(buffer) != SVC_OK) return SVC_BAD_ARGUMENT;
  const uint32_t capacity = Capacity(size);
  // A buffer of capacity 20000 asked for 100 bytes needs only 16432 and is kept. With flag 1 the
  // same call goes on and reallocates it down to 16432.
  if (buffer != nullptr && !(flags & SYS_IO_RESIZE_ALWAYS) && buffer->capacity >= capacity)
    return SVC_OK;
  if (capacity > kMaxCapacity) return SVC_OUT_OF_MEMORY;
  // The resize works on a copy of the pointer, and *inout is set only after success. The block may
  // move, so packet pointers taken before the call must be fetched again.
  void* block = buffer;
  uint32_t status =
      Dbg_SvcResizeMemory(file, line, capacity + sizeof(_tagSYSIO), 0, kDescription, &block);
  if (status != SVC_OK) return status;
  _tagSYSIO* resized = static_cast<_tagSYSIO*>(block);
  Stamp(resized, capacity);
  Msg(IOBUFF, "Buff: %p Resized to size %lu in %s, line %lu new value %p", buffer, capacity, file,
      line, resized);
  *inout = resized;
  return SVC_OK;
}

uint32_t SvcReleaseIOBuffer_Trace(const char* file, uint32_t line, _tagSYSIO* buffer) {
  if (buffer == nullptr) return SVC_OK;
  if (PrvCheckIOBuffer(buffer) != SVC_OK) return SVC_BAD_ARGUMENT;
  Msg(IOBUFF, "Buff: %p Releasing in %s, line %lu", buffer, file, line);
  // Cleared before the block is given back, so PrvCheckIOBuffer refuses a stale pointer for as
  // long as that zero stays in memory.
  buffer->magic = 0;
  return SvcReleaseMemory(buffer);
}
