/*
 * Builds and reads back a growable image of tagged items held in one memory block. The put
 * functions go through Reserve, which may move the block and replace the caller's pointer, and
 * then copy a head and its data to the cursor. The item readers go through ItemAt, which yields an
 * item only when it lies wholly within the used length. Writing and reading share one cursor, so a
 * buffer just filled by puts must be sought back before its items can be read. The raw functions
 * move the same image as plain bytes and leave the cursor alone.
 */
#include "sup/file/attribute_buffer.h"

#include <cstring>

#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/mbcs_string.h"
#include "sup/text/sbcs_string.h"
#include "sup/text/utf8_string.h"

namespace {

const char kDescription[] = "Sup: Tag Buffer";
constexpr uint32_t kHeader = offsetof(_tagSYSATTR, items);
constexpr uint32_t kStep = 1024;
constexpr uint64_t kItemHead = sizeof(_tagSYSATTRITEM);

// Head, data and padding together: length 4 gives 12, length 5 gives 16. The 64-bit result keeps a
// length near the 32-bit limit from wrapping to a small size that would pass the bounds checks.
uint64_t ItemSize(uint64_t length) { return (length + kItemHead + 3) & ~uint64_t{3}; }

// Makes room for used + extra bytes of item space.
uint32_t Reserve(_tagSYSATTR** buffer, uint64_t extra) {
  if (!buffer || !*buffer) return SVC_ATTR_GROW_FAILED;
  _tagSYSATTR* block = *buffer;
  const uint64_t needed = uint64_t{block->used} + extra;
  // A new buffer has capacity 0, so its first write takes the growth path although the block
  // already has 1024 item bytes. A 12-byte item then asks for 1024 + 12 bytes, the size the block
  // was allocated with.
  if (needed < block->capacity) return SVC_OK;
  const uint64_t capacity = (needed + kStep - 1) / kStep * kStep;
  // The header counts towards the limit too; past this test the casts to 32 bits below lose
  // nothing.
  if (capacity + kHeader > 0xFFFFFFFFu) return SVC_OUT_OF_MEMORY;
  void* moved = block;
  const uint32_t status =
      SvcExpandMemory(static_cast<uint32_t>(capacity + kHeader), 0, kDescription, &moved);
  // *buffer and the capacity change only after the growth has succeeded.
  if (status != SVC_OK) return status;
  block = static_cast<_tagSYSATTR*>(moved);
  block->capacity = static_cast<uint32_t>(capacity);
  *buffer = block;
  return SVC_OK;
}

// The item at the cursor when its head and its padded data lie wholly
// within the used length; images from other processes are not trusted.
const _tagSYSATTRITEM* ItemAt(const _tagSYSATTR* buffer, uint32_t offset) {
  const uint64_t used = buffer->used;
  // The head must be inside the used length before its length field may be read. An offset equal
  // to used fails here as well, so the end of the items and a cut-off item look the same to
  // callers: SVC_ATTR_NO_ITEM.
  if (uint64_t{offset} + kItemHead > used) return nullptr;
  const _tagSYSATTRITEM* item = reinterpret_cast<const _tagSYSATTRITEM*>(buffer->items + offset);
  // With 12 bytes used, an item at 0 of length 4 needs 12 and passes; a length of 5 needs 16 and
  // is refused.
  if (uint64_t{offset} + ItemSize(item->length) > used) return nullptr;
  return item;
}

}  // namespace

uint32_t SvcAllocateAttributeBuffer(_tagSYSATTR** buffer) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  void* block = nullptr;
  // No header field is set here: Reserve and the puts count on capacity, used and cursor being 0
  // in a new block.
  const uint32_t status = SvcAllocateMemory(kHeader + kStep, 0, kDescription, &block);
  *buffer = static_cast<_tagSYSATTR*>(block);
  return status;
}

uint32_t SvcReleaseAttributeBuffer(_tagSYSATTR* buffer) {
  return buffer ? SvcReleaseMemory(buffer) : SVC_OK;
}

// The capacity stays, so the block is reused at its grown size.
uint32_t SvcClearAttributes(_tagSYSATTR* buffer) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  buffer->used = 0;
  buffer->cursor = 0;
  return SVC_OK;
}

uint32_t SvcSeekToStart(_tagSYSATTR* buffer) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  buffer->cursor = 0;
  return SVC_OK;
}

// All typed puts end here. The data must not lie inside the buffer itself, because Reserve may
// move the block before the copy. A null buffer is caught by Reserve, before *buffer is read.
uint32_t SvcPutTagBytes(_tagSYSATTR** buffer, uint32_t tag, uint32_t length, const void* data) {
  if (length && !data) return SVC_BAD_ARGUMENT;
  const uint64_t size = ItemSize(length);
  uint32_t status = Reserve(buffer, size);
  if (status != SVC_OK) return status;
  _tagSYSATTR* block = *buffer;
  // After a seek back the cursor lies below used, so the item fits too.
  _tagSYSATTRITEM head{tag, length};
  std::memcpy(block->items + block->cursor, &head, sizeof head);
  if (length) std::memcpy(block->items + block->cursor + kItemHead, data, length);
  // Reserve has bounded used + size, so neither sum can wrap.
  block->used += static_cast<uint32_t>(size);
  block->cursor += static_cast<uint32_t>(size);
  return SVC_OK;
}

uint32_t SvcPutTagStructure(_tagSYSATTR** buffer, uint32_t tag, uint32_t length, const void* data) {
  return SvcPutTagBytes(buffer, tag, length, data);
}

uint32_t SvcPutTagDword(_tagSYSATTR** buffer, uint32_t tag, uint32_t value) {
  return SvcPutTagBytes(buffer, tag, sizeof value, &value);
}

uint32_t SvcPutTagSbcsString(_tagSYSATTR** buffer, uint32_t tag, const unsigned char* text) {
  if (!text) return SVC_BAD_ARGUMENT;
  return SvcPutTagBytes(buffer, tag, Sbcsbytesz(text), text);
}

uint32_t SvcPutTagMbcsString(_tagSYSATTR** buffer, uint32_t tag, const unsigned char* text) {
  if (!text) return SVC_BAD_ARGUMENT;
  return SvcPutTagBytes(buffer, tag, Mbcsbytesz(text), text);
}

uint32_t SvcPutTagTextString(_tagSYSATTR** buffer, uint32_t tag, const char* text) {
  if (!text) return SVC_BAD_ARGUMENT;
  return SvcPutTagBytes(buffer, tag, Utf8bytesz(text), text);
}

uint32_t SvcPeekAtNextTag(_tagSYSATTR* buffer, uint32_t* tag, uint32_t* length) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  const _tagSYSATTRITEM* item = ItemAt(buffer, buffer->cursor);
  if (!item) return SVC_ATTR_NO_ITEM;
  if (tag) *tag = item->tag;
  if (length) *length = item->length;
  return SVC_OK;
}

uint32_t SvcSkipTag(_tagSYSATTR* buffer) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  const _tagSYSATTRITEM* item = ItemAt(buffer, buffer->cursor);
  if (!item) return SVC_ATTR_NO_ITEM;
  // ItemAt has checked this same size against used, so the cursor ends at used at the furthest.
  buffer->cursor += static_cast<uint32_t>(ItemSize(item->length));
  return SVC_OK;
}

// The scan ignores the present cursor, so of several items with one tag it finds the first; later
// ones are reached with SvcSkipTag and SvcPeekAtNextTag.
uint32_t SvcSeekToTag(_tagSYSATTR* buffer, uint32_t tag) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  uint32_t offset = 0;
  // Every step is at least 8 bytes and stays within used: the scan ends.
  while (const _tagSYSATTRITEM* item = ItemAt(buffer, offset)) {
    if (item->tag == tag) {
      buffer->cursor = offset;
      return SVC_OK;
    }
    offset += static_cast<uint32_t>(ItemSize(item->length));
  }
  return SVC_ATTR_NO_ITEM;
}

// The pointer leads into the block and holds only until a write moves it or the buffer is
// released. For an item of length 0 it points just behind the head.
uint32_t SvcGetTagPtr(_tagSYSATTR* buffer, void** data) {
  if (!buffer || !data) return SVC_BAD_ARGUMENT;
  const _tagSYSATTRITEM* item = ItemAt(buffer, buffer->cursor);
  if (!item) return SVC_ATTR_NO_ITEM;
  *data = buffer->items + buffer->cursor + kItemHead;
  return SVC_OK;
}

uint32_t SvcGetTagBytes(_tagSYSATTR* buffer, uint32_t* length, void* data) {
  if (!buffer || !length) return SVC_BAD_ARGUMENT;
  const _tagSYSATTRITEM* item = ItemAt(buffer, buffer->cursor);
  if (!item) return SVC_ATTR_NO_ITEM;
  // The caller's room is saved before *length is overwritten with the item's length. A call with
  // *length 0 on a 10-byte item thus returns SVC_ATTR_BUFFER_TOO_SMALL with *length 10, and the
  // next call can read the same item.
  const uint32_t room = *length;
  *length = item->length;
  if (room < item->length) return SVC_ATTR_BUFFER_TOO_SMALL;
  if (item->length) {
    if (!data) return SVC_BAD_ARGUMENT;
    std::memcpy(data, buffer->items + buffer->cursor + kItemHead, item->length);
  }
  buffer->cursor += static_cast<uint32_t>(ItemSize(item->length));
  return SVC_OK;
}

// The two mismatches differ. With size 16, a 20-byte item gives SVC_ATTR_BUFFER_TOO_SMALL and the
// cursor stays; a 12-byte item is copied, the cursor passes it, and only then
// SVC_ATTR_WRONG_STRUCTURE_SIZE is returned.
uint32_t SvcGetTagStructure(_tagSYSATTR* buffer, uint32_t size, void* data) {
  uint32_t length = size;
  const uint32_t status = SvcGetTagBytes(buffer, &length, data);
  if (status != SVC_OK) return status;
  return length == size ? uint32_t{SVC_OK} : uint32_t{SVC_ATTR_WRONG_STRUCTURE_SIZE};
}

uint32_t SvcGetTagDword(_tagSYSATTR* buffer, uint32_t* value) {
  if (!value) return SVC_BAD_ARGUMENT;
  // Reading into a local keeps *value untouched when the item is shorter than 4 bytes; the cursor
  // has moved past such an item all the same.
  uint32_t word = 0;
  uint32_t length = sizeof word;
  const uint32_t status = SvcGetTagBytes(buffer, &length, &word);
  if (status != SVC_OK) return status;
  if (length != sizeof word) return SVC_ATTR_WRONG_DWORD_SIZE;
  *value = word;
  return SVC_OK;
}

// The size is taken by value, so a caller whose room is too small does not learn the length
// needed; SvcPeekAtNextTag tells it. The same holds for the two string readers below.
uint32_t SvcGetTagSbcsString(_tagSYSATTR* buffer, uint32_t size, unsigned char* text) {
  return SvcGetTagBytes(buffer, &size, text);
}

uint32_t SvcGetTagMbcsString(_tagSYSATTR* buffer, uint32_t size, unsigned char* text) {
  return SvcGetTagBytes(buffer, &size, text);
}

uint32_t SvcGetTagTextString(_tagSYSATTR* buffer, uint32_t size, char* text) {
  return SvcGetTagBytes(buffer, &size, text);
}

// A successful seek moves the cursor even if the read then fails: on SVC_ATTR_BUFFER_TOO_SMALL it
// rests on the item found, not where it was before the call. This applies to the other Ex forms
// too.
uint32_t SvcGetTagBytesEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t* length, void* data) {
  const uint32_t status = SvcSeekToTag(buffer, tag);
  return status != SVC_OK ? status : SvcGetTagBytes(buffer, length, data);
}

uint32_t SvcGetTagStructureEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size, void* data) {
  const uint32_t status = SvcSeekToTag(buffer, tag);
  return status != SVC_OK ? status : SvcGetTagStructure(buffer, size, data);
}

uint32_t SvcGetTagDwordEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t* value) {
  const uint32_t status = SvcSeekToTag(buffer, tag);
  return status != SVC_OK ? status : SvcGetTagDword(buffer, value);
}

uint32_t SvcGetTagSbcsStringEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size,
                               unsigned char* text) {
  const uint32_t status = SvcSeekToTag(buffer, tag);
  return status != SVC_OK ? status : SvcGetTagSbcsString(buffer, size, text);
}

uint32_t SvcGetTagMbcsStringEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size,
                               unsigned char* text) {
  const uint32_t status = SvcSeekToTag(buffer, tag);
  return status != SVC_OK ? status : SvcGetTagMbcsString(buffer, size, text);
}

uint32_t SvcGetTagTextStringEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size, char* text) {
  const uint32_t status = SvcSeekToTag(buffer, tag);
  return status != SVC_OK ? status : SvcGetTagTextString(buffer, size, text);
}

uint32_t SvcGetRawAttributeBufferLength(_tagSYSATTR* buffer, uint32_t* length) {
  if (!buffer || !length) return SVC_BAD_ARGUMENT;
  *length = buffer->used;
  return SVC_OK;
}

uint32_t SvcRawReadFromAttributeBuffer(_tagSYSATTR* buffer, uint32_t offset, uint32_t length,
                                       void* data, uint32_t* count) {
  if (!buffer || !count) return SVC_BAD_ARGUMENT;
  *count = 0;
  // An empty buffer ends here at once. Reading 1500 used bytes in pieces of 1024 gives 1024, then
  // 476, then SVC_END_OF_ENUM at offset 1500. The test also keeps the subtraction below from
  // wrapping.
  if (offset >= buffer->used) return SVC_END_OF_ENUM;
  const uint32_t available = buffer->used - offset;
  const uint32_t copied = length < available ? length : available;
  if (copied) {
    if (!data) return SVC_BAD_ARGUMENT;
    std::memcpy(data, buffer->items + offset, copied);
  }
  *count = copied;
  return SVC_OK;
}

uint32_t SvcRawWriteToAttributeBuffer(_tagSYSATTR** buffer, uint32_t offset, uint32_t length,
                                      const void* data) {
  // Tested here as well as in Reserve, because the used length is read before Reserve is called.
  if (!buffer || !*buffer) return SVC_ATTR_GROW_FAILED;
  // An offset equal to used is allowed and appends, so an image can be rebuilt in a cleared buffer
  // by writing its pieces in order. The cursor is still 0 afterwards, ready for the first item.
  if (offset > (*buffer)->used) return SVC_ATTR_BEYOND_USED;
  if (length && !data) return SVC_BAD_ARGUMENT;
  const uint32_t status = Reserve(buffer, length);
  if (status != SVC_OK) return status;
  _tagSYSATTR* block = *buffer;
  if (length) std::memcpy(block->items + offset, data, length);
  block->used += length;
  return SVC_OK;
}

uint32_t PrvInitAttributeBuffers() { return SVC_OK; }

uint32_t PrvDeinitAttributeBuffers() { return SVC_OK; }
