// Owned, growable buffers in tracked memory. A buffer holds one tracked block
// (or none), named after the buffer, and never shares it: copies copy the
// content, moves hand the block over. Every offset, length and size counts
// bytes; the element type only shapes Count, indexing and the typed
// accessors.
//
// Sizes: the content size is the size last asked for (Size(true)); the
// capacity is the block's rounded size (Size(false), rounded to 8 bytes, or
// to 4096 with SVC_MEMORY_PAGE). A non-exact resize reallocates only to grow
// past the capacity and never gives memory back; bytes between the content
// size and the capacity keep what they held.
//
// Failures throw TQ::YError by value:
// - memory (every member that resizes): level 400, the memory layer's status
//   (14 exhausted, 11 not a tracked block), no trace line; the buffer keeps
//   its old block and content;
// - range: level 400, status 36, source "sup++\YHeapPtr", the member named
//   "TQ::YHeapPtr<element>::Member", traced before the throw. A new size that
//   does not fit in 32 bits is refused the same way.
//
// A buffer has no lock: one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "sup++/core/y_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"

namespace TQ {

// The element's name as the range errors write it: "unsigned char", "char",
// "wchar_t" for UTF-16 units, "struct _tagX" for records.
template <typename T>
struct YHeapPtrElement {
  static const char* Name();
};

// The "T = ..." part of a member signature of YHeapPtrElement<T>, with
// "struct " in front for a record type.
std::string YHeapPtrElementFromSignature(const char* signature, bool record);

// Raise helpers shared by every instance (sup++/core/y_heap_ptr.cpp).
// A range failure of member (e.g. "RawOffset") of TQ::YHeapPtr<element>.
[[noreturn]] void YHeapPtrRaiseRange(uint32_t line, const char* element, const char* member);
// A memory failure with the memory layer's status; no trace line.
[[noreturn]] void YHeapPtrRaiseMemory(uint32_t status);
// Base64 of length bytes (RFC 4648 alphabet, "=" padding, no line breaks).
std::string YHeapPtrEncodeBase64(const unsigned char* data, uint32_t length);
// Decodes up to the first NUL, "=" or character outside the alphabet; a
// final group of 2 or 3 characters gives 1 or 2 bytes.
std::string YHeapPtrDecodeBase64(const char* text);

class YHeapPtrBase : public YBase {
 public:
  // No block. The description names every allocation of the block.
  explicit YHeapPtrBase(const char* description = "Sup++: Memory heap", uint32_t flags = 0);
  YHeapPtrBase(const YHeapPtrBase&) = delete;
  YHeapPtrBase& operator=(const YHeapPtrBase&) = delete;
  // Frees nothing: the typed buffer owns and frees the block.
  ~YHeapPtrBase() override;

  // true: the content size; false: the capacity. 0 without a block and for
  // a pointer that is not a tracked block.
  virtual uint32_t Size(bool content = true) const;
  // Frees the block when there is one; afterwards no block.
  virtual void Release();
  // Resize(n, false).
  virtual void Allocate(uint32_t n);
  // Makes the content size n, keeping the content up to the smaller of the
  // old and new size. exact: reallocate to the rounded size whenever it
  // differs from the capacity (also for 0, which keeps an empty block).
  // Without a block, n = 0 stays without block.
  virtual void Resize(uint32_t n, bool exact);
  // Resize(Size + n, false); a sum past 32 bits raises 36.
  virtual void Grow(uint32_t n);
  // Resize(Size - n, exact), or to 0 when n exceeds Size; the new size.
  virtual uint32_t Shrink(uint32_t n, bool exact);

  // The block, for readers that hold only the base (Size(true) bytes).
  const void* GetBlock() const { return m_block; }
  uint32_t GetFlags() const { return m_flags; }

 protected:
  void* m_block;
  uint32_t m_flags;
};

template <typename T>
class YHeapPtr : public YHeapPtrBase {
 public:
  explicit YHeapPtr(const char* description = "Sup++: Memory heap", uint32_t flags = 0)
      : YHeapPtrBase(description, flags) {}
  // A block of size bytes; no block for 0.
  explicit YHeapPtr(uint32_t size, const char* description = "Sup++: Memory heap",
                    uint32_t flags = 0)
      : YHeapPtrBase(description, flags) {
    Resize(size, false);
  }
  // The content becomes exactly the given bytes. Pass a char pointer as
  // const void*: as const char* it names the description constructor.
  YHeapPtr(const void* data, uint32_t length, const char* description = "Sup++: Memory heap",
           uint32_t flags = 0)
      : YHeapPtrBase(description, flags) {
    CopyAndResize(data, length);
  }
  // The source's description, flags 0, a copy of its content.
  YHeapPtr(const YHeapPtr& other) : YHeapPtrBase(other.GetClassTag(), 0) {
    uint32_t size = other.Size();
    if (size == 0) return;
    Resize(size, false);
    std::memcpy(m_block, other.m_block, size);
  }
  // The source's description, flags 0; takes the block over.
  YHeapPtr(YHeapPtr&& other) noexcept : YHeapPtrBase(other.GetClassTag(), 0) {
    m_block = other.m_block;
    other.m_block = nullptr;
  }
  // Frees the block directly: a subclass that owns a foreign block has given
  // it back before this runs.
  ~YHeapPtr() override {
    if (m_block) Rel_SvcReleaseMemory(m_block);
  }

  // Description and flags stay this buffer's own in both assignments.
  virtual YHeapPtr& operator=(YHeapPtr&& other);
  virtual YHeapPtr& operator=(const YHeapPtr& other);
  // Equal sizes and bytes; two empty buffers are equal.
  virtual bool operator==(const YHeapPtr& other) const;
  virtual bool operator!=(const YHeapPtr& other) const;
  // Size / sizeof(T), rounded down.
  virtual uint32_t Count() const;
  // Exchanges the blocks; descriptions and flags stay.
  virtual void Swap(YHeapPtr& other);
  // Zeroes the content; the size stays.
  virtual void Clear();
  virtual const void* GetVoidPtr() const;
  virtual void* GetVoidPtr();
  // Drops the first n bytes (capacity kept); n > Size raises 36.
  virtual YHeapPtr& RemoveLeadingData(uint32_t n);
  // The content becomes length bytes of other from sourceOffset (range
  // tested on other; raises 36 after the resize when it fails).
  virtual void CopyAndResize(const YHeapPtr& other, uint32_t length, uint32_t sourceOffset);
  // The size becomes offset + length: the first offset bytes stay, then
  // length bytes of other from sourceOffset.
  virtual void CopyAndResize(uint32_t offset, const YHeapPtr& other, uint32_t length,
                             uint32_t sourceOffset);
  // The content becomes exactly the given bytes.
  virtual void CopyAndResize(const void* data, uint32_t length);
  // The size becomes offset + length: the first offset bytes stay, then the
  // given bytes.
  virtual void CopyAndResize(uint32_t offset, const void* data, uint32_t length);
  // Appends the bytes.
  virtual void CopyAndGrow(const void* data, uint32_t length);
  // Copies into the content; offset + length > Size raises 36. The size
  // stays.
  virtual void Copy(uint32_t offset, const void* data, uint32_t length);
  virtual void Copy(const void* data, uint32_t length);
  // Appends the UTF-8 bytes, without the terminator.
  virtual void Add(const YString& text);
  // Appends other's content, then releases other.
  virtual void Add(YHeapPtr&& other);
  // Appends other's content as it was before the call (also when other is
  // this buffer).
  virtual void Add(const YHeapPtr& other);
  virtual void Add(char c);
  virtual void Add(const void* data, uint32_t length);
  // -1 when Size < length, else memcmp of the first length bytes as -1/0/1.
  virtual int32_t Compare(const void* data, uint32_t length) const;
  // -1 when the sizes differ, else memcmp as -1/0/1.
  virtual int32_t Compare(const YHeapPtr& other) const;
  // "" for an empty buffer.
  virtual YString ConvertToBase64String() const;
  // The content becomes the decoded bytes; bad text decodes what it can.
  virtual void LoadFromBase64String(const YString& text);
  // Opens a gap at offset and copies the text (and its NUL when asked).
  virtual void InsertAtOffset(uint32_t offset, const YString& text, bool withTerminator);
  // Opens a gap of n zero bytes at offset. The buffer grows first; an offset
  // above the old size then raises 36.
  virtual void GrowAtOffset(uint32_t offset, uint32_t n);
  // Removes the n = source - destination bytes from destination: the tail
  // from source moves down, then Shrink(n, false). Other arguments raise 36
  // with the buffer unchanged.
  virtual void ShrinkAtOffset(uint32_t destination, uint32_t source, uint32_t n);
  // offset > Size raises 36; offset = Size is valid.
  virtual void ValidateOffset(uint32_t offset) const;
  // Element i when it lies in the content, else null.
  virtual const T* operator[](uint32_t i) const;
  // Element i; the buffer first grows to hold it.
  virtual T* operator[](uint32_t i);

  // offset < Size.
  bool CheckOffset(uint32_t offset) const;
  // p - block when that is a valid offset, else 0xFFFFFFFF.
  uint32_t PtrToOffset(const void* p) const;

  // block + offset as a U view, after the range test: length != 0 needs
  // offset + length <= Size; length 0 needs offset <= Size for a byte view
  // (the end position) and offset + sizeof(U) <= Size otherwise. Raises 36.
  template <typename U>
  U* RawOffset(uint32_t offset, uint32_t length = 0) {
    TestRange(offset, length, sizeof(U));
    return m_block ? reinterpret_cast<U*>(static_cast<unsigned char*>(m_block) + offset) : nullptr;
  }
  template <typename U>
  const U* RawOffset(uint32_t offset, uint32_t length = 0) const {
    TestRange(offset, length, sizeof(U));
    return m_block ? reinterpret_cast<const U*>(static_cast<const unsigned char*>(m_block) + offset)
                   : nullptr;
  }
  // The block as a U record; Size < sizeof(U) raises 36.
  template <typename U>
  U* Cast() {
    TestCast(sizeof(U));
    return static_cast<U*>(m_block);
  }
  template <typename U>
  const U* Cast() const {
    TestCast(sizeof(U));
    return static_cast<const U*>(m_block);
  }

  operator void*() { return m_block; }
  operator const void*() const { return m_block; }
  operator T*() { return static_cast<T*>(m_block); }
  operator const T*() const { return static_cast<const T*>(m_block); }
  T& operator*() { return *static_cast<T*>(m_block); }
  const T& operator*() const { return *static_cast<const T*>(m_block); }
  T* operator->() { return static_cast<T*>(m_block); }
  const T* operator->() const { return static_cast<const T*>(m_block); }
  // Where a function stores a tracked block it allocated itself; a block
  // held before is not freed by that.
  T** operator&() { return reinterpret_cast<T**>(&m_block); }

 private:
  void TestRange(uint32_t offset, uint32_t length, size_t viewSize) const {
    uint64_t end = uint64_t{offset} + (length != 0 ? length : (viewSize == 1 ? 0 : viewSize));
    if (end > Size()) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "RawOffset");
  }
  void TestCast(size_t recordSize) const {
    if (Size() < recordSize) {
      SvcEnterDebugger();
      YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "Cast");
    }
  }
  unsigned char* BlockBytes() { return static_cast<unsigned char*>(m_block); }
  const unsigned char* BlockBytes() const { return static_cast<const unsigned char*>(m_block); }
  static int32_t Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }
  // A length that must fit in 32 bits (texts measure in size_t).
  static uint32_t Length32(size_t length, const char* member) {
    if (length > UINT32_MAX) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), member);
    return static_cast<uint32_t>(length);
  }
};

// ---- template members ----

template <typename T>
const char* YHeapPtrElement<T>::Name() {
  // The compiler's own spelling of T, taken from this function's signature.
  static const std::string name =
      YHeapPtrElementFromSignature(__PRETTY_FUNCTION__, std::is_class<T>::value);
  return name.c_str();
}
template <>
inline const char* YHeapPtrElement<unsigned char>::Name() {
  return "unsigned char";
}
template <>
inline const char* YHeapPtrElement<char>::Name() {
  return "char";
}
// UTF-16 units play wchar_t's part.
template <>
inline const char* YHeapPtrElement<char16_t>::Name() {
  return "wchar_t";
}

template <typename T>
YHeapPtr<T>& YHeapPtr<T>::operator=(YHeapPtr&& other) {
  if (std::addressof(other) == this) return *this;
  Release();
  m_block = other.m_block;
  other.m_block = nullptr;
  return *this;
}

template <typename T>
YHeapPtr<T>& YHeapPtr<T>::operator=(const YHeapPtr& other) {
  if (std::addressof(other) == this) return *this;
  uint32_t size = other.Size();
  if (size == 0) {
    Release();
    return *this;
  }
  Resize(size, false);
  std::memcpy(m_block, other.m_block, size);
  return *this;
}

template <typename T>
bool YHeapPtr<T>::operator==(const YHeapPtr& other) const {
  uint32_t size = Size();
  if (size != other.Size()) return false;
  return size == 0 || std::memcmp(m_block, other.m_block, size) == 0;
}

template <typename T>
bool YHeapPtr<T>::operator!=(const YHeapPtr& other) const {
  return !(*this == other);
}

template <typename T>
uint32_t YHeapPtr<T>::Count() const {
  return static_cast<uint32_t>(Size() / sizeof(T));
}

template <typename T>
void YHeapPtr<T>::Swap(YHeapPtr& other) {
  std::swap(m_block, other.m_block);
}

template <typename T>
void YHeapPtr<T>::Clear() {
  uint32_t size = Size();
  if (size) std::memset(m_block, 0, size);
}

template <typename T>
const void* YHeapPtr<T>::GetVoidPtr() const {
  return m_block;
}

template <typename T>
void* YHeapPtr<T>::GetVoidPtr() {
  return m_block;
}

template <typename T>
YHeapPtr<T>& YHeapPtr<T>::RemoveLeadingData(uint32_t n) {
  uint32_t size = Size();
  if (n > size) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "RemoveLeadingData");
  unsigned char* front = RawOffset<unsigned char>(0);
  unsigned char* rest = RawOffset<unsigned char>(n);
  if (size - n) std::memmove(front, rest, size - n);
  Resize(size - n, false);
  return *this;
}

template <typename T>
void YHeapPtr<T>::CopyAndResize(const YHeapPtr& other, uint32_t length, uint32_t sourceOffset) {
  Resize(length, false);
  const YHeapPtr& source = other;
  const unsigned char* from = source.template RawOffset<unsigned char>(sourceOffset, length);
  if (length) std::memmove(m_block, from, length);
}

template <typename T>
void YHeapPtr<T>::CopyAndResize(uint32_t offset, const YHeapPtr& other, uint32_t length,
                                uint32_t sourceOffset) {
  uint64_t size = uint64_t{offset} + length;
  if (size > UINT32_MAX) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "CopyAndResize");
  Resize(static_cast<uint32_t>(size), false);
  const YHeapPtr& source = other;
  const unsigned char* from = source.template RawOffset<unsigned char>(sourceOffset, length);
  Copy(offset, from, length);
}

template <typename T>
void YHeapPtr<T>::CopyAndResize(const void* data, uint32_t length) {
  CopyAndResize(0, data, length);
}

template <typename T>
void YHeapPtr<T>::CopyAndResize(uint32_t offset, const void* data, uint32_t length) {
  uint64_t size = uint64_t{offset} + length;
  if (size > UINT32_MAX) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "CopyAndResize");
  Resize(static_cast<uint32_t>(size), false);
  Copy(offset, data, length);
}

template <typename T>
void YHeapPtr<T>::CopyAndGrow(const void* data, uint32_t length) {
  uint32_t size = Size();
  Grow(length);
  Copy(size, data, length);
}

template <typename T>
void YHeapPtr<T>::Copy(uint32_t offset, const void* data, uint32_t length) {
  if (uint64_t{offset} + length > Size())
    YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "Copy");
  if (length) std::memmove(RawOffset<unsigned char>(offset), data, length);
}

template <typename T>
void YHeapPtr<T>::Copy(const void* data, uint32_t length) {
  Copy(0, data, length);
}

template <typename T>
void YHeapPtr<T>::Add(const YString& text) {
  Add(text.c_str(), Length32(text.size(), "Add"));
}

template <typename T>
void YHeapPtr<T>::Add(YHeapPtr&& other) {
  Add(static_cast<const YHeapPtr&>(other));
  // Moving a buffer into itself must not lose it.
  if (std::addressof(other) != this) other.Release();
}

template <typename T>
void YHeapPtr<T>::Add(const YHeapPtr& other) {
  uint32_t length = other.Size();
  uint32_t size = Size();
  Grow(length);
  // Read the source only after growing: it may be this buffer's new block.
  Copy(size, other.GetVoidPtr(), length);
}

template <typename T>
void YHeapPtr<T>::Add(char c) {
  Add(&c, 1);
}

template <typename T>
void YHeapPtr<T>::Add(const void* data, uint32_t length) {
  uint32_t size = Size();
  Grow(length);
  Copy(size, data, length);
}

template <typename T>
int32_t YHeapPtr<T>::Compare(const void* data, uint32_t length) const {
  if (Size() < length) return -1;
  return length ? Sign(std::memcmp(m_block, data, length)) : 0;
}

template <typename T>
int32_t YHeapPtr<T>::Compare(const YHeapPtr& other) const {
  uint32_t size = Size();
  if (size != other.Size()) return -1;
  return size ? Sign(std::memcmp(m_block, other.m_block, size)) : 0;
}

template <typename T>
YString YHeapPtr<T>::ConvertToBase64String() const {
  uint32_t size = Size();
  return YString(YHeapPtrEncodeBase64(RawOffset<unsigned char>(0, size), size));
}

template <typename T>
void YHeapPtr<T>::LoadFromBase64String(const YString& text) {
  std::string decoded = YHeapPtrDecodeBase64(text.c_str());
  uint32_t length = Length32(decoded.size(), "LoadFromBase64String");
  Resize(length, false);
  Copy(0, decoded.data(), length);
}

template <typename T>
void YHeapPtr<T>::InsertAtOffset(uint32_t offset, const YString& text, bool withTerminator) {
  uint32_t n = Length32(text.size() + (withTerminator ? 1 : 0), "InsertAtOffset");
  GrowAtOffset(offset, n);
  Copy(offset, text.c_str(), n);
}

template <typename T>
void YHeapPtr<T>::GrowAtOffset(uint32_t offset, uint32_t n) {
  uint32_t size = Size();
  Grow(n);
  unsigned char* gap = RawOffset<unsigned char>(offset);
  // The tail to move would have a negative length.
  if (offset > size) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "GrowAtOffset");
  if (size - offset) std::memmove(gap + n, gap, size - offset);
  if (n) std::memset(gap, 0, n);
}

template <typename T>
void YHeapPtr<T>::ShrinkAtOffset(uint32_t destination, uint32_t source, uint32_t n) {
  uint32_t size = Size();
  unsigned char* to = RawOffset<unsigned char>(destination);
  unsigned char* from = RawOffset<unsigned char>(source);
  // Any other pair would move the tail past the content or drop the wrong
  // bytes.
  if (destination > source || n != source - destination)
    YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "ShrinkAtOffset");
  if (size - source) std::memmove(to, from, size - source);
  Shrink(n, false);
}

template <typename T>
void YHeapPtr<T>::ValidateOffset(uint32_t offset) const {
  if (offset > Size()) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "ValidateOffset");
}

template <typename T>
const T* YHeapPtr<T>::operator[](uint32_t i) const {
  if ((uint64_t{i} + 1) * sizeof(T) > Size()) return nullptr;
  return static_cast<const T*>(m_block) + i;
}

template <typename T>
T* YHeapPtr<T>::operator[](uint32_t i) {
  uint64_t end = (uint64_t{i} + 1) * sizeof(T);
  if (end > UINT32_MAX) YHeapPtrRaiseRange(__LINE__, YHeapPtrElement<T>::Name(), "operator []");
  if (end > Size()) Resize(static_cast<uint32_t>(end), false);
  return static_cast<T*>(m_block) + i;
}

template <typename T>
bool YHeapPtr<T>::CheckOffset(uint32_t offset) const {
  return offset < Size();
}

template <typename T>
uint32_t YHeapPtr<T>::PtrToOffset(const void* p) const {
  const unsigned char* at = static_cast<const unsigned char*>(p);
  const unsigned char* block = BlockBytes();
  if (!block || at < block) return UINT32_MAX;
  uint64_t offset = static_cast<uint64_t>(at - block);
  if (offset > UINT32_MAX || !CheckOffset(static_cast<uint32_t>(offset))) return UINT32_MAX;
  return static_cast<uint32_t>(offset);
}

// The general byte buffer is compiled once, into the support library.
extern template class YHeapPtr<unsigned char>;

}  // namespace TQ
