// A registry multi-string value (UTF-16 strings, each with its NUL, and one
// more NUL) built and walked in a growing buffer. The bytes from the used
// length minus 2 on are zero; a raw value taken over keeps two more zero
// bytes after its end, so that walking an entry without its NUL stays in
// the buffer.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YRegistryMultiString : public YBase {
 public:
  YRegistryMultiString();
  YRegistryMultiString(const YRegistryMultiString& other);
  YRegistryMultiString& operator=(const YRegistryMultiString& other);
  ~YRegistryMultiString() override;

  // Appends one entry.
  YRegistryMultiString& operator+=(const YString& text);
  // Appends every entry of other.
  YRegistryMultiString& operator+=(const YRegistryMultiString& other);
  bool operator==(const YRegistryMultiString& other) const;
  bool operator!=(const YRegistryMultiString& other) const { return !(*this == other); }

  // Takes a raw value as read from the registry (length below 2: empty).
  void SetRawValue(uint32_t length, const unsigned char* data);
  const unsigned char* GetRawValuePointer() const { return m_buffer; }
  uint32_t GetRawValueLength() const { return m_used; }
  void Clear();
  // The entry after entry (null: the first); null past the last entry and
  // for a pointer outside the buffer.
  const char16_t* GetNextEntry(const char16_t* entry) const;

 private:
  // Makes the buffer size bytes; the bytes past the old size are zero.
  void GrowTo(uint32_t size);

  YHeapPtr<unsigned char> m_buffer;
  uint32_t m_used;
};

}  // namespace TQ
