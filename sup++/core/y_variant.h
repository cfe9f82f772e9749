// A small typed value of the class layer: a kind and the value's bytes in a
// heap buffer named "Sup++: YVariant heap". Copied and moved by value,
// compared, turned into text for the trace and into the function layer's
// _tagVariant record.
//
// Failures throw TQ::YError by value: reading a value whose bytes are
// missing gives the heap buffer's error (level 400, 36); a typed comparison
// with a variant of another kind gives level 24 (SUP_EXC), status 180.
// A variant has no lock: one thread at a time.
#pragma once

#include <cstdint>

#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup/core/sup_types.h"

namespace TQ {

class YVariant {
 public:
  // Kinds; the buffer holds at least the bytes the kind needs.
  enum : uint32_t {
    KIND_EMPTY = 0,
    KIND_BOOL = 1,    // 1 byte, 0 or 1
    KIND_ULONG = 2,   // 4 bytes
    KIND_UINT64 = 3,  // 8 bytes, low word first
    KIND_STRING = 4,  // UTF-8 text and its NUL
  };

  YVariant();
  YVariant(bool value);
  YVariant(uint32_t value);
  YVariant(const _tagQword& value);
  YVariant(const uint64_t& value);
  // Null is the empty text.
  YVariant(const char* text);
  YVariant(const YString& text);
  YVariant(const YVariant& other);
  // The source is left empty (kind 0).
  YVariant(YVariant&& other) noexcept;
  YVariant& operator=(const YVariant& other);
  YVariant& operator=(YVariant&& other);
  ~YVariant();

  bool IsSet() const { return m_kind != KIND_EMPTY; }
  // Kind 0; the buffer keeps its bytes (its block is never given back).
  void Initialize();
  // "Init" for kind 0, the value's text, "Unknown" for another kind, and
  // "Error processing variant" when the bytes cannot be read.
  YString GetString() const;
  // Kind 1: code 16, 2: code 5, 3: code 6, 4: code 110 with a pointer to this
  // variant's own text (valid while it lives unchanged); reserved word 0.
  // Kind 0 leaves the record untouched.
  void SetCVariant(_tagVariant& record) const;

  // Equal kinds and equal bytes; different kinds are simply unequal.
  bool operator==(const YVariant& other) const;
  // Typed comparisons: the variant must be of the operand's kind, else
  // status 180 is raised.
  bool operator==(bool value) const;
  bool operator==(uint32_t value) const;
  bool operator==(const _tagQword& value) const;
  bool operator==(const uint64_t& value) const;
  bool operator==(const YString& text) const;
  bool operator==(const char* text) const;

 private:
  void Store(const void* data, uint32_t length, uint32_t kind);
  // Raises 180 unless the kind is the operand's.
  void RequireKind(uint32_t kind) const;

  YHeapPtr<unsigned char> m_value;
  uint32_t m_kind;
};

}  // namespace TQ
