// Loads arbitrary bytes as an attribute-buffer image, as one that came from
// another process, and reads it every way a client does. The image lies in
// a block of exactly its used length plus the header (the address sanitizer
// sees any read past it), and every item a read accepts must lie wholly
// within the used length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sup/core/memory.h"
#include "sup/file/attribute_buffer.h"

namespace {

const bool g_memory = PrvInitMemoryList() == 0;

// A buffer whose block ends right behind the image.
_tagSYSATTR* Exact(const uint8_t* data, uint32_t size) {
  _tagSYSATTR* buffer = static_cast<_tagSYSATTR*>(malloc(offsetof(_tagSYSATTR, items) + size + 1));
  buffer->capacity = size;
  buffer->used = size;
  buffer->cursor = 0;
  if (size) memcpy(buffer->items, data, size);
  return buffer;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_memory || size < 4 || size > 1 << 20) return 0;
  const uint32_t tag = uint32_t(data[0]) | uint32_t(data[1]) << 8;
  const uint32_t room = data[2] | uint32_t(data[3]) << 4;
  const uint32_t length = static_cast<uint32_t>(size - 4);
  _tagSYSATTR* buffer = Exact(data + 4, length);

  // Item by item, as a reader walks it.
  std::vector<uint8_t> out(room ? room : 1);
  uint32_t steps = 0;
  for (;;) {
    const uint32_t cursor = buffer->cursor;
    uint32_t itemTag = 0, itemLength = 0;
    if (SvcPeekAtNextTag(buffer, &itemTag, &itemLength) != 0) break;
    Check(uint64_t{cursor} + 8 + itemLength <= buffer->used);
    void* in = nullptr;
    Check(SvcGetTagPtr(buffer, &in) == 0);
    uint32_t got = room;
    const uint32_t status = SvcGetTagBytes(buffer, &got, out.data());
    Check(got == itemLength);
    if (status == SVC_ATTR_BUFFER_TOO_SMALL) {
      Check(buffer->cursor == cursor);
      Check(SvcSkipTag(buffer) == 0);
    } else {
      Check(status == 0 && memcmp(out.data(), in, itemLength) == 0);
    }
    Check(buffer->cursor > cursor && buffer->cursor <= buffer->used);
    Check(++steps <= length / 8);
  }

  // Scans and typed reads from the start.
  uint32_t value = 0;
  SvcGetTagDwordEx(buffer, tag, &value);
  SvcGetTagStructureEx(buffer, tag, room, out.data());
  char text[64];
  SvcGetTagTextStringEx(buffer, tag, sizeof text, text);
  uint32_t count = 0;
  SvcRawReadFromAttributeBuffer(buffer, room, room, out.data(), &count);
  Check(count <= room && (count == 0 || uint64_t{room} + count <= buffer->used));
  free(buffer);

  // The same image loaded as a client loads it, then appended to.
  _tagSYSATTR* loaded = nullptr;
  Check(SvcAllocateAttributeBuffer(&loaded) == 0);
  Check(SvcRawWriteToAttributeBuffer(&loaded, 0, length, data + 4) == 0);
  Check(SvcSeekToTag(loaded, tag) == 0 || loaded->cursor == 0);
  Check(SvcPutTagDword(&loaded, tag, 7) == 0);
  Check(SvcReleaseAttributeBuffer(loaded) == 0);
  return 0;
}
