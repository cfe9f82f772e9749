// An attribute buffer of the function layer (sup/file/attribute_buffer.h) owned
// by a class-layer object. The heap-buffer part ("Attribute buffer") is
// kept for the heap buffer's interface; the items live in the attribute
// buffer.
//
// Throws TQ::YError: the constructors and Allocate (CRITICAL, the memory
// layer's status), SetSource (36 without a buffer; CRITICAL, the raw
// write's status), GetDword (SUP_EXC, 70 or 73 from the read). One thread
// at a time.
#pragma once

#include <cstdint>

#include "sup++/core/y_heap_ptr.h"
#include "sup/file/attribute_buffer.h"

namespace TQ {

class YAttributeBuffer : public YHeapPtr<unsigned char> {
 public:
  // An empty attribute buffer.
  YAttributeBuffer();
  // An attribute buffer holding a copy of the raw image.
  YAttributeBuffer(const void* image, uint32_t length);
  YAttributeBuffer(const YAttributeBuffer&) = delete;
  YAttributeBuffer& operator=(const YAttributeBuffer&) = delete;
  // Frees the attribute buffer, then the heap buffer.
  ~YAttributeBuffer() override;

  // Loads a raw image into the (new, empty) buffer at offset 0.
  void SetSource(const void* image, uint32_t length);
  // The value of the first dword item with the tag.
  uint32_t GetDword(uint32_t tag);
  // Frees the attribute buffer; afterwards there is none.
  void Release() override;

  // The attribute buffer for the function layer's operations; the writing
  // ones take its address, since growing may move it.
  _tagSYSATTR*& GetBuffer() { return m_buffer; }

 protected:
  using YHeapPtr<unsigned char>::Allocate;
  // Release(), then a new empty attribute buffer.
  void Allocate();

 private:
  _tagSYSATTR* m_buffer;
};

}  // namespace TQ
