// The copy loop and its two transfers: plain reads and writes, and the
// expansion of "CFSZ" blocks.
#include "sup/file/file_copy.h"

#include <cstring>

#include "sup/codec/lzrw_compress.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"

namespace {

// Copies bytes between two file handles through a transfer function chosen by the caller.
// SvcCopyFileToFileExEx owns the buffer and both positions, packs each step with Build, and calls
// the transfer once to read and once to write. A read reports two numbers: source bytes consumed,
// which move the read position, and bytes placed in the buffer, which the write then sends. They
// are equal for a plain copy and can differ when blocks are expanded.
constexpr uint32_t kShortRead = 18;
constexpr uint32_t kShortWrite = 19;
// The lowest byte, 0x43, is "C", so the value matches the four file bytes when they are loaded on
// a little-endian machine.
constexpr uint32_t kBlockMagic = 0x5A534643;  // "CFSZ"
constexpr uint32_t kBlockHeader = 8;
// Both the longest block accepted and the size of the input buffer; the two must stay equal.
constexpr uint32_t kMaxBlock = 0x8000;
constexpr uint32_t kMinExpandRead = 0x4000;

// Transfers find their arguments by these positions, so the order is part of their contract.
// kArgumentCount must stay last to give the array size, 5.
enum { kHandle, kOffset, kCount, kBuffer, kPlaced, kArgumentCount };

// Lives for one whole copy and is reused for each block; SvcCopyAndDecompressFileToFileEx
// allocates and frees both buffers.
struct ExpandContext {
  _tagSYSCOMPRESS coder;
  uint8_t* input;
};

uint64_t OffsetOf(const _tagVariant* arguments) { return VariantQword(arguments[kOffset]); }
uint32_t* CountOf(const _tagVariant* arguments) {
  return static_cast<uint32_t*>(arguments[kCount].value.ptr);
}
uint8_t* BufferOf(const _tagVariant* arguments) {
  return static_cast<uint8_t*>(arguments[kBuffer].value.ptr);
}

void Build(_tagVariant* arguments, uint64_t handle, uint64_t offset, uint32_t* count, void* buffer,
           uint32_t* placed) {
  memset(arguments, 0, sizeof(_tagVariant) * kArgumentCount);
  SetVariantQword(&arguments[kHandle], handle);
  SetVariantQword(&arguments[kOffset], offset);
  // Set after SetVariantQword, so that this type is the one that remains.
  arguments[kOffset].type = VARIANT_U64;
  arguments[kCount].type = VARIANT_PTR_ULONG;
  arguments[kCount].value.ptr = count;
  arguments[kBuffer].type = VARIANT_PTR_OBJECT;
  arguments[kBuffer].value.ptr = buffer;
  arguments[kPlaced].type = VARIANT_PTR_ULONG;
  // Null when the loop builds a write, so a transfer may use this slot only for reads.
  arguments[kPlaced].value.ptr = placed;
}

uint32_t ExpandingTransfer(uint32_t direction, _tagVariant* arguments, void* context) {
  if (direction != SVC_COPY_READ) return PrvPlainCopyTransfer(direction, arguments, context);
  ExpandContext* expand = static_cast<ExpandContext*>(context);
  uint32_t* count = CountOf(arguments);
  uint32_t* placed = static_cast<uint32_t*>(arguments[kPlaced].value.ptr);
  // Saved first, because *count is overwritten with the source bytes consumed, while room is still
  // needed as the output capacity.
  const uint32_t room = *count;
  *placed = 0;
  if (room < kMinExpandRead) return kShortRead;
  const uint64_t handle = VariantQword(arguments[kHandle]);
  const uint64_t offset = OffsetOf(arguments);
  uint8_t header[kBlockHeader];
  uint32_t done = kBlockHeader;
  uint32_t status = SvcReadFileEx(handle, offset, &done, header);
  *count = done;
  if (status != SVC_OK || done < kBlockHeader) return status;  // a short tail ends the copy
  uint32_t magic = 0;
  uint32_t length = 0;
  memcpy(&magic, header, 4);
  memcpy(&length, header + 4, 4);
  if (magic != kBlockMagic) return SVC_COPY_BAD_MAGIC;
  // The length comes from the file and sizes the next read into expand->input: 32768 just fits,
  // 32769 is refused.
  if (length > kMaxBlock) return kShortRead;
  uint32_t read = length;
  status = SvcReadFileEx(handle, offset + kBlockHeader, &read, expand->input);
  *count = kBlockHeader + read;
  if (read == 0) return status;
  uint32_t expanded = room;
  uint32_t decoded =
      PrvDecompressBlock(&expand->coder, expand->input, read, BufferOf(arguments), &expanded);
  if (status != SVC_OK) return status;
  if (decoded != SVC_OK) return decoded;
  *placed = expanded;
  return SVC_OK;
}

}  // namespace

uint32_t PrvPlainCopyTransfer(uint32_t direction, _tagVariant* arguments, void*) {
  const uint64_t handle = VariantQword(arguments[kHandle]);
  uint32_t* count = CountOf(arguments);
  switch (direction) {
    case SVC_COPY_READ: {
      uint32_t status = SvcReadFileEx(handle, OffsetOf(arguments), count, BufferOf(arguments));
      *static_cast<uint32_t*>(arguments[kPlaced].value.ptr) = *count;
      return status;
    }
    // Leaves the placed slot alone, as it is null here.
    case SVC_COPY_WRITE:
      return SvcWriteFileEx(handle, OffsetOf(arguments), count, BufferOf(arguments));
    default:
      return SVC_BAD_ARGUMENT;
  }
}

uint32_t SvcCopyFileToFileExEx(uint64_t source, uint32_t sourceOffset, uint64_t target,
                               uint32_t targetOffset, uint32_t length, SVC_COPY_TRANSFER transfer,
                               void* context) {
  if (!transfer) return SVC_BAD_ARGUMENT;
  void* buffer = nullptr;
  uint32_t status =
      SvcAllocateMemory(SVC_COPY_BUFFER_SIZE, SVC_MEMORY_NO_ZERO, "Sup: File Copy Buffer", &buffer);
  if (status != SVC_OK) return status;
  const bool toEnd = length == SVC_COPY_TO_END;
  uint64_t readAt = sourceOffset;
  uint64_t writeAt = targetOffset;
  uint64_t total = 0;
  _tagVariant arguments[kArgumentCount];
  while (toEnd || total < length) {
    uint32_t wanted = SVC_COPY_BUFFER_SIZE;
    // A length of 600000 is asked for as 524288 and then 75712. The cast is exact because the
    // remainder is below the buffer size.
    if (!toEnd && length - total < wanted) wanted = static_cast<uint32_t>(length - total);
    uint32_t read = wanted;
    uint32_t placed = 0;
    Build(arguments, source, readAt, &read, buffer, &placed);
    status = transfer(SVC_COPY_READ, arguments, context);
    // Zero source bytes means the end. This is the normal way out of a copy to the end; with an
    // explicit length the check after the loop decides.
    if (status != SVC_OK || read == 0) break;
    // The write size is what was placed, not what was read.
    uint32_t written = placed;
    Build(arguments, target, writeAt, &written, buffer, nullptr);
    status = transfer(SVC_COPY_WRITE, arguments, context);
    if (status != SVC_OK) break;
    if (written < placed) {
      status = kShortWrite;
      break;
    }
    // The positions move separately: a block of 8 + 1000 source bytes that expands to 4096 moves
    // readAt by 1008 and writeAt by 4096.
    readAt += read;
    writeAt += written;
    total += read;
  }
  // With length 100 and only 60 source bytes, a plain copy ends with total 60 and gives 18. A
  // length of 0 skips the loop and succeeds.
  if (status == SVC_OK && !toEnd && total != length) status = kShortRead;
  // The loop leaves by break, never by return, so the buffer is released on each path.
  SvcReleaseMemory(buffer);
  return status;
}

uint32_t SvcCopyFileToFileEx(uint64_t source, uint32_t sourceOffset, uint64_t target,
                             uint32_t targetOffset, uint32_t length) {
  return SvcCopyFileToFileExEx(source, sourceOffset, target, targetOffset, length,
                               PrvPlainCopyTransfer, nullptr);
}

uint32_t SvcCopyFileToFile(uint64_t source, uint64_t target) {
  return SvcCopyFileToFileEx(source, 0, target, 0, SVC_COPY_TO_END);
}

uint32_t SvcCopyAndDecompressFileToFileEx(uint64_t source, uint32_t sourceOffset, uint64_t target,
                                          uint32_t targetOffset, uint32_t length) {
  ExpandContext expand = {};
  uint32_t status = SvcAllocateMemory(SVC_COMPRESS_WORK_SIZE, 0, "Sup: Copy decompression context",
                                      &expand.coder.workMemory);
  if (status != SVC_OK) return status;
  void* input = nullptr;
  status = SvcAllocateMemory(kMaxBlock, 0, "Sup: Copy decompression buffer", &input);
  if (status == SVC_OK) {
    expand.input = static_cast<uint8_t*>(input);
    status = SvcCopyFileToFileExEx(source, sourceOffset, target, targetOffset, length,
                                   ExpandingTransfer, &expand);
    SvcReleaseMemory(input);
  }
  // Outside the block above, so the work memory is also freed when the input buffer could not be
  // allocated.
  SvcReleaseMemory(expand.coder.workMemory);
  return status;
}
