// Attribute buffers: a growable byte image of tagged items, each a 32-bit
// tag, a 32-bit length and the data padded to four bytes (little-endian),
// built by appending at the cursor and read back item by item. The raw image
// travels between processes, so every read checks the item against the used
// length (in 64-bit arithmetic) before it trusts it.
//
// Status codes: 0 success; 2 raw read at or beyond the used length; 36 a
// null buffer or out-argument; 69 growing a buffer whose pointer is null; 70
// no (whole) item at the cursor or no item with the tag; 71 the caller's
// length is smaller than the item's data (nothing copied, cursor kept); 72 a
// structure item of another size; 73 a dword item of another size; 74 raw
// write beyond the used length; 14 out of memory (also a buffer that would
// outgrow 32 bits). The writing operations take the address of the pointer:
// growing may move the block.
//
// No lock: a buffer belongs to one thread at a time.
#pragma once

#include <cstddef>

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_ATTR_GROW_FAILED = 69,
  SVC_ATTR_NO_ITEM = 70,
  SVC_ATTR_BUFFER_TOO_SMALL = 71,
  SVC_ATTR_WRONG_STRUCTURE_SIZE = 72,
  SVC_ATTR_WRONG_DWORD_SIZE = 73,
  SVC_ATTR_BEYOND_USED = 74,
};

// One tracked block "Sup: Tag Buffer": the header, then the item space.
struct _tagSYSATTR {
  uint32_t capacity;  // bytes of item space; 0 in a new buffer
  uint32_t used;      // bytes of item space in use
  uint32_t cursor;    // offset of the next item to read or write
  uint8_t items[1];   // capacity bytes (a new buffer has 1024)
};
static_assert(offsetof(_tagSYSATTR, capacity) == 0, "capacity at 0");
static_assert(offsetof(_tagSYSATTR, used) == 4, "used at 4");
static_assert(offsetof(_tagSYSATTR, cursor) == 8, "cursor at 8");
static_assert(offsetof(_tagSYSATTR, items) == 12, "item space at 12");

// The head of an item in the image.
struct _tagSYSATTRITEM {
  uint32_t tag;
  uint32_t length;  // data bytes, without the padding
};
static_assert(sizeof(_tagSYSATTRITEM) == 8, "item head is 8 bytes");

SVCAPI uint32_t SvcAllocateAttributeBuffer(_tagSYSATTR** buffer);
// Null accepted.
SVCAPI uint32_t SvcReleaseAttributeBuffer(_tagSYSATTR* buffer);
// Used and cursor to 0.
SVCAPI uint32_t SvcClearAttributes(_tagSYSATTR* buffer);
SVCAPI uint32_t SvcSeekToStart(_tagSYSATTR* buffer);

// Writes one item at the cursor, growing the block to the smallest multiple
// of 1024 that holds used + the item's size (length + 8 rounded up to 4);
// the padding bytes are not written. Used and cursor grow by that size.
SVCAPI uint32_t SvcPutTagBytes(_tagSYSATTR** buffer, uint32_t tag, uint32_t length,
                               const void* data);
SVCAPI uint32_t SvcPutTagStructure(_tagSYSATTR** buffer, uint32_t tag, uint32_t length,
                                   const void* data);
SVCAPI uint32_t SvcPutTagDword(_tagSYSATTR** buffer, uint32_t tag, uint32_t value);
// The string with its NUL.
SVCAPI uint32_t SvcPutTagSbcsString(_tagSYSATTR** buffer, uint32_t tag, const unsigned char* text);
SVCAPI uint32_t SvcPutTagMbcsString(_tagSYSATTR** buffer, uint32_t tag, const unsigned char* text);
SVCAPI uint32_t SvcPutTagTextString(_tagSYSATTR** buffer, uint32_t tag, const char* text);

// Tag and length of the item at the cursor (either out-pointer may be null).
SVCAPI uint32_t SvcPeekAtNextTag(_tagSYSATTR* buffer, uint32_t* tag, uint32_t* length);
// Moves the cursor past the item at it.
SVCAPI uint32_t SvcSkipTag(_tagSYSATTR* buffer);
// Puts the cursor on the first item with the tag, scanning from the start;
// on 70 the cursor is where it was.
SVCAPI uint32_t SvcSeekToTag(_tagSYSATTR* buffer, uint32_t tag);
// The data of the item at the cursor, in place; the cursor stays.
SVCAPI uint32_t SvcGetTagPtr(_tagSYSATTR* buffer, void** data);
// Copies the item's data and moves past it; *length becomes the data's
// length (also on 71, so the caller learns the size it needs).
SVCAPI uint32_t SvcGetTagBytes(_tagSYSATTR* buffer, uint32_t* length, void* data);
// SvcGetTagBytes of size bytes, then 72 when the data is not exactly size.
SVCAPI uint32_t SvcGetTagStructure(_tagSYSATTR* buffer, uint32_t size, void* data);
// *value is written only for an item of exactly 4 bytes.
SVCAPI uint32_t SvcGetTagDword(_tagSYSATTR* buffer, uint32_t* value);
SVCAPI uint32_t SvcGetTagSbcsString(_tagSYSATTR* buffer, uint32_t size, unsigned char* text);
SVCAPI uint32_t SvcGetTagMbcsString(_tagSYSATTR* buffer, uint32_t size, unsigned char* text);
SVCAPI uint32_t SvcGetTagTextString(_tagSYSATTR* buffer, uint32_t size, char* text);
// SvcSeekToTag, then the plain form.
SVCAPI uint32_t SvcGetTagBytesEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t* length, void* data);
SVCAPI uint32_t SvcGetTagStructureEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size, void* data);
SVCAPI uint32_t SvcGetTagDwordEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t* value);
SVCAPI uint32_t SvcGetTagSbcsStringEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size,
                                      unsigned char* text);
SVCAPI uint32_t SvcGetTagMbcsStringEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size,
                                      unsigned char* text);
SVCAPI uint32_t SvcGetTagTextStringEx(_tagSYSATTR* buffer, uint32_t tag, uint32_t size, char* text);

// The used length: the size of the raw image.
SVCAPI uint32_t SvcGetRawAttributeBufferLength(_tagSYSATTR* buffer, uint32_t* length);
// Copies up to length bytes of the image from offset, cut at the used
// length; 2 (count 0) when the offset is at or beyond it.
SVCAPI uint32_t SvcRawReadFromAttributeBuffer(_tagSYSATTR* buffer, uint32_t offset, uint32_t length,
                                              void* data, uint32_t* count);
// Copies length bytes into the image at offset (at most the used length,
// else 74), growing the buffer, and adds length to the used length.
SVCAPI uint32_t SvcRawWriteToAttributeBuffer(_tagSYSATTR** buffer, uint32_t offset, uint32_t length,
                                             const void* data);

// Basic Services: the attribute-buffer sub-step has no work.
SVCAPI uint32_t PrvInitAttributeBuffers();
SVCAPI uint32_t PrvDeinitAttributeBuffers();
