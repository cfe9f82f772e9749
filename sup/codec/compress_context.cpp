/*
 * Manages compression contexts as handle table resources and runs the block coder on them. A
 * context is allocated, given work memory and then marked ready; release goes the other way, first
 * not ready, then memory, then handle. The plain coding functions pin the context around one coder
 * call, while the Ex forms work on a pointer that the caller has pinned. The same-buffer forms
 * code into the context's destination buffer, which grows on demand and stays with the context
 * until release, and copy the result back.
 */
#include "sup/codec/compress_context.h"

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

// Frees both buffers but not the context itself, which belongs to the handle table. Call it only
// when no one can have the context pinned.
void FreeContextMemory(_tagSYSCOMPRESS* context) {
  SvcReleaseMemory(context->workMemory);
  SvcReleaseMemory(context->destination);
  context->workMemory = nullptr;
  context->destination = nullptr;
}

// Grows the destination work buffer to at least size bytes.
uint32_t GrowDestination(_tagSYSCOMPRESS* context, uint32_t size, const char* description) {
  void* block = context->destination;
  // A size of 0 asks for 1 byte, so that an empty result still has a real block behind it. The
  // expansion works on a local pointer: when it fails, the context keeps the destination it had
  // and release still frees it.
  const uint32_t status = SvcExpandMemory(size ? size : 1, SVC_MEMORY_NO_ZERO, description, &block);
  if (status == SVC_OK) context->destination = block;
  return status;
}

}  // namespace

uint32_t SvcAllocateCompressionContext(uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  // The new handle stays local until everything has succeeded, so the caller sees either 0 or a
  // ready context.
  uint64_t h = 0;
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_COMPRESS, sizeof(_tagSYSCOMPRESS),
                                        "Sup: Comp Context", &h, &data);
  if (status != SVC_OK) return status;
  _tagSYSCOMPRESS* context = static_cast<_tagSYSCOMPRESS*>(data);
  status = SvcAllocateMemory(SVC_COMPRESS_WORK_SIZE, 0, "Sup: Comp Buffer", &context->workMemory);
  // Ready comes last: a context must not be pinned before its work memory exists.
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_COMPRESS, h);
  if (status != SVC_OK) {
    // The handle may not be ready at this point, so the cleanup is done directly and not through
    // SvcReleaseCompressionContext, which starts by marking it not ready.
    FreeContextMemory(context);
    SvcReleaseResource(HANDLE_TYPE_COMPRESS, h);
    return status;
  }
  *handle = h;
  return SVC_OK;
}

uint32_t SvcAllocateCompressionContextEx(uint64_t* handle, void** context) {
  if (!handle || !context) return SVC_BAD_ARGUMENT;
  *context = nullptr;
  uint32_t status = SvcAllocateCompressionContext(handle);
  if (status != SVC_OK) return status;
  status = SvcGetPointer(HANDLE_TYPE_COMPRESS, *handle, context);
  if (status != SVC_OK) {
    // The context was complete and ready, so the normal release applies here.
    SvcReleaseCompressionContext(*handle);
    *handle = 0;
    *context = nullptr;
  }
  return status;
}

uint32_t SvcReleaseCompressionContext(uint64_t handle) {
  void* data = nullptr;
  // This waits for the pins to be returned and hands back the context, so the memory below is
  // freed only when no coder call can still use it. A bad handle fails here, before anything is
  // freed.
  const uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_COMPRESS, handle, &data);
  if (status != SVC_OK) return status;
  FreeContextMemory(static_cast<_tagSYSCOMPRESS*>(data));
  return SvcReleaseResource(HANDLE_TYPE_COMPRESS, handle);
}

uint32_t SvcReleaseCompressionContextEx(uint64_t handle, void** context) {
  if (!context) return SVC_BAD_ARGUMENT;
  // The caller's own pin must go first: the release waits for outstanding pins and would otherwise
  // wait for this one.
  const uint32_t status = SvcPutPointer(HANDLE_TYPE_COMPRESS, handle, context);
  if (status != SVC_OK) return status;
  return SvcReleaseCompressionContext(handle);
}

uint32_t SvcCompress(uint64_t handle, const void* source, uint32_t length, void* destination,
                     uint32_t* outLength) {
  void* context = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_COMPRESS, handle, &context);
  if (status != SVC_OK) return status;
  status = PrvCompressBlock(static_cast<_tagSYSCOMPRESS*>(context), source, length, destination,
                            outLength);
  // The pin is returned whether or not the coder succeeded, and the caller gets the coder's
  // status, not that of the unpin.
  SvcPutPointer(HANDLE_TYPE_COMPRESS, handle, &context);
  return status;
}

uint32_t SvcDecompress(uint64_t handle, const void* source, uint32_t length, void* destination,
                       uint32_t* outLength) {
  void* context = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_COMPRESS, handle, &context);
  if (status != SVC_OK) return status;
  status = PrvDecompressBlock(static_cast<_tagSYSCOMPRESS*>(context), source, length, destination,
                              outLength);
  SvcPutPointer(HANDLE_TYPE_COMPRESS, handle, &context);
  return status;
}

// Skips the handle table, which saves a pin and unpin per block; the context must stay pinned
// until the call returns.
uint32_t SvcCompressEx(uint64_t, void* context, const void* source, uint32_t length,
                       void* destination, uint32_t* outLength) {
  return PrvCompressBlock(static_cast<_tagSYSCOMPRESS*>(context), source, length, destination,
                          outLength);
}

uint32_t SvcDecompressEx(uint64_t, void* context, const void* source, uint32_t length,
                         void* destination, uint32_t* outLength) {
  return PrvDecompressBlock(static_cast<_tagSYSCOMPRESS*>(context), source, length, destination,
                            outLength);
}

uint32_t SvcCompressIntoSameBufferEx(uint64_t, void* context, void* buffer, uint32_t length,
                                     uint32_t* outLength) {
  _tagSYSCOMPRESS* c = static_cast<_tagSYSCOMPRESS*>(context);
  // The upper limit on length keeps length + 512 from wrapping to a small room.
  if (!c || !buffer || !outLength || length > 0xFFFFFFFFu - 512) return SVC_BAD_ARGUMENT;
  const uint32_t room = length + 512;
  uint32_t status = GrowDestination(c, room, "Sup: Compression destination work buffer");
  if (status != SVC_OK) return status;
  uint32_t coded = 0;
  // The coder reads the caller's buffer and writes to the context's, so input is not overwritten
  // while it is still being read. For 1000 bytes of input the work buffer has room for 1512.
  status = PrvCompressBlock(c, buffer, length, c->destination, &coded);
  if (status != SVC_OK) return status;
  if (coded > room) return SVC_TEXT_TOO_LONG;
  // Copied only after the coder succeeded, so every earlier return leaves the caller's data as it
  // was.
  std::memcpy(buffer, c->destination, coded);
  *outLength = coded;
  return SVC_OK;
}

uint32_t SvcDecompressIntoSameBufferEx(uint64_t, void* context, void* buffer,
                                       uint32_t compressedLength, uint32_t expectedLength,
                                       uint32_t* outLength) {
  _tagSYSCOMPRESS* c = static_cast<_tagSYSCOMPRESS*>(context);
  if (!c || !buffer || !outLength) return SVC_BAD_ARGUMENT;
  uint32_t status =
      GrowDestination(c, expectedLength, "Sup: Decompression destination work buffer");
  if (status != SVC_OK) return status;
  // On entry to the decoder this is the room in the work buffer, on return the length it produced.
  uint32_t decoded = expectedLength;
  status = PrvDecompressBlock(c, buffer, compressedLength, c->destination, &decoded);
  if (status != SVC_OK) return status;
  // With 100 bytes expected and 96 decoded, the call ends here and the buffer still holds the
  // compressed block.
  if (decoded != expectedLength) return SVC_LENGTH_DIFFERS;
  std::memcpy(buffer, c->destination, decoded);
  *outLength = decoded;
  return SVC_OK;
}

uint32_t SvcGetCompressionExpandSize(uint32_t* size) {
  if (!size) return SVC_BAD_ARGUMENT;
  *size = SVC_COMPRESS_EXPAND_SIZE;
  return SVC_OK;
}

uint32_t SvcGetCompressionExpandSizeEx() { return SVC_COMPRESS_EXPAND_SIZE; }
