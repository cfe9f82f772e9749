/*
 * Keeps a value as raw bytes in a heap buffer next to a kind that says how to read them.
 * Construction from a value goes through Store, which fills the buffer and then sets the kind; the
 * text and record conversions switch on that kind and cast the bytes back. Typed comparisons bring
 * the operand into the same byte form and compare memory, so constructors and comparisons must
 * agree on the layout.
 */
#include "sup++/core/y_variant.h"

#include <cstring>
#include <utility>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kDescription[] = "Sup++: YVariant heap";

}  // namespace

YVariant::YVariant() : m_value(kDescription, 0), m_kind(KIND_EMPTY) {}

YVariant::YVariant(bool value) : m_value(kDescription, 0), m_kind(KIND_EMPTY) {
  unsigned char byte = value ? 1 : 0;
  Store(&byte, 1, KIND_BOOL);
}

YVariant::YVariant(uint32_t value) : m_value(kDescription, 0), m_kind(KIND_EMPTY) {
  Store(&value, sizeof value, KIND_ULONG);
}

YVariant::YVariant(const _tagQword& value) : m_value(kDescription, 0), m_kind(KIND_EMPTY) {
  Store(&value, sizeof value, KIND_UINT64);
}

YVariant::YVariant(const uint64_t& value) : m_value(kDescription, 0), m_kind(KIND_EMPTY) {
  // Low word first, as the function layer's 64-bit values.
  _tagQword words = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  Store(&words, sizeof words, KIND_UINT64);
}

// Without this overload a character pointer would convert to bool and be stored as KIND_BOOL.
YVariant::YVariant(const char* text) : m_value(kDescription, 0), m_kind(KIND_EMPTY) {
  Store(text ? text : "", Utf8bytesz(text), KIND_STRING);
}

// The extra byte keeps the NUL, since readers take the buffer as a C string: "abc" stores 4 bytes.
YVariant::YVariant(const YString& text) : m_value(kDescription, 0), m_kind(KIND_EMPTY) {
  Store(text.c_str(), static_cast<uint32_t>(text.size()) + 1, KIND_STRING);
}

YVariant::YVariant(const YVariant& other) : m_value(kDescription, 0), m_kind(other.m_kind) {
  m_value = other.m_value;
}

YVariant::YVariant(YVariant&& other) noexcept
    : m_value(std::move(other.m_value)), m_kind(other.m_kind) {
  // The bytes have been moved away, so the old kind must not describe them any longer.
  other.m_kind = KIND_EMPTY;
}

YVariant& YVariant::operator=(const YVariant& other) {
  if (&other == this) return *this;
  m_value = other.m_value;
  m_kind = other.m_kind;
  return *this;
}

YVariant& YVariant::operator=(YVariant&& other) {
  if (&other == this) return *this;
  m_value = std::move(other.m_value);
  m_kind = other.m_kind;
  other.m_kind = KIND_EMPTY;
  return *this;
}

YVariant::~YVariant() {}

void YVariant::Store(const void* data, uint32_t length, uint32_t kind) {
  // The kind changes only after the copy, so a throw here leaves the previous kind in place.
  m_value.CopyAndResize(0, data, length);
  m_kind = kind;
}

void YVariant::Initialize() { m_kind = KIND_EMPTY; }

YString YVariant::GetString() const {
  try {
    switch (m_kind) {
      case KIND_EMPTY:
        return YString("Init");
      case KIND_BOOL:
        return YUtil::NumberToString<bool>(*m_value.Cast<unsigned char>() != 0, false);
      case KIND_ULONG:
        return YUtil::NumberToString<uint32_t>(*m_value.Cast<uint32_t>(), false);
      case KIND_UINT64: {
        const _tagQword* words = m_value.Cast<_tagQword>();
        // The high word is widened before shifting, as a 32-bit shift by 32 is undefined. High 1
        // and low 2 print as 4294967298.
        return YUtil::NumberToString<uint64_t>(uint64_t{words->high} << 32 | words->low, false);
      }
      case KIND_STRING:
        return YString(m_value.Cast<char>());
      default:
        return YString("Unknown");
    }
  } catch (const YError&) {
    return YString("Error processing variant");
  }
}

// Does not catch the buffer's YError as GetString does. Each case reads its bytes before it writes
// to the record, so a throw leaves the record unchanged.
void YVariant::SetCVariant(_tagVariant& record) const {
  switch (m_kind) {
    case KIND_BOOL:
      record.value.u32 = *m_value.Cast<unsigned char>();
      record.type = VARIANT_BOOL;
      break;
    case KIND_ULONG:
      record.value.u32 = *m_value.Cast<uint32_t>();
      record.type = VARIANT_ULONG;
      break;
    case KIND_UINT64: {
      const _tagQword* words = m_value.Cast<_tagQword>();
      record.value.u64.low = words->low;
      record.value.u64.high = words->high;
      record.type = VARIANT_U64;
      break;
    }
    case KIND_STRING:
      record.value.ptr = const_cast<char*>(m_value.Cast<char>());
      record.type = VARIANT_UTF8;
      break;
    default:
      return;
  }
  record.reserved = 0;
}

bool YVariant::operator==(const YVariant& other) const {
  // Kinds are compared first, so equal bytes of different kinds do not match and nothing is
  // raised.
  return m_kind == other.m_kind && m_value == other.m_value;
}

void YVariant::RequireKind(uint32_t kind) const {
  if (m_kind != kind)
    YRaise(SUP_EXC, SVC_KIND_MISMATCH, 0, __LINE__, "sup++\\YVariant", "TQ::YVariant::operator ==");
}

bool YVariant::operator==(bool value) const {
  RequireKind(KIND_BOOL);
  // Reduced to the same 0 or 1 the constructor stores, which makes a byte comparison enough.
  unsigned char byte = value ? 1 : 0;
  return m_value.Compare(&byte, 1) == 0;
}

bool YVariant::operator==(uint32_t value) const {
  RequireKind(KIND_ULONG);
  return m_value.Compare(&value, sizeof value) == 0;
}

bool YVariant::operator==(const _tagQword& value) const {
  RequireKind(KIND_UINT64);
  return m_value.Compare(&value, sizeof value) == 0;
}

bool YVariant::operator==(const uint64_t& value) const {
  RequireKind(KIND_UINT64);
  // Split as in the constructor, so 5 is compared as low 5, high 0.
  _tagQword words = {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  return m_value.Compare(&words, sizeof words) == 0;
}

bool YVariant::operator==(const YString& text) const {
  RequireKind(KIND_STRING);
  // Including the NUL keeps a prefix from matching: "ab" differs from a stored "abc" at the third
  // byte.
  return m_value.Compare(text.c_str(), static_cast<uint32_t>(text.size()) + 1) == 0;
}

// Converts explicitly to reach the text comparison; without this overload the pointer would
// convert to bool and pick that one.
bool YVariant::operator==(const char* text) const { return *this == YString(text); }

}  // namespace TQ
