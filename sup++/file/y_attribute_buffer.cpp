/*
 * Ties one attribute buffer of the function layer to the lifetime of an object and raises a YError
 * when allocating, loading or looking up fails. Both constructors allocate an empty buffer;
 * SetSource then fills it from a raw image, and GetDword finds items in it by tag.
 */
#include "sup++/file/y_attribute_buffer.h"

#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YAttributeBuffer";

}  // namespace

YAttributeBuffer::YAttributeBuffer()
    : YHeapPtr<unsigned char>("Attribute buffer"), m_buffer(nullptr) {
  Allocate();
}

YAttributeBuffer::YAttributeBuffer(const void* image, uint32_t length)
    : YHeapPtr<unsigned char>("Attribute buffer"), m_buffer(nullptr) {
  Allocate();
  try {
    SetSource(image, length);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the buffer from Allocate has to be
    // freed here.
    Release();
    throw;
  }
}

YAttributeBuffer::~YAttributeBuffer() { YAttributeBuffer::Release(); }

void YAttributeBuffer::Allocate() {
  Release();
  const uint32_t status = SvcAllocateAttributeBuffer(&m_buffer);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YAttributeBuffer::Allocate");
}

void YAttributeBuffer::SetSource(const void* image, uint32_t length) {
  if (!m_buffer)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YAttributeBuffer::SetSource");
  const uint32_t status = SvcRawWriteToAttributeBuffer(&m_buffer, 0, length, image);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YAttributeBuffer::SetSource");
}

uint32_t YAttributeBuffer::GetDword(uint32_t tag) {
  uint32_t value = 0;
  const uint32_t status = SvcGetTagDwordEx(m_buffer, tag, &value);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YAttributeBuffer::GetDword");
  return value;
}

void YAttributeBuffer::Release() {
  SvcReleaseAttributeBuffer(m_buffer);
  // Cleared so that a second Release, such as the destructor's, does not pass on the freed buffer
  // again.
  m_buffer = nullptr;
}

}  // namespace TQ
