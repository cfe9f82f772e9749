/*
 * Builds the value in place in one buffer. The used length counts the closing NUL, so an empty
 * value is 2 bytes and an append starts 2 bytes before the end, over that NUL. Growing zeroes the
 * added part, and replacing a value clears the whole buffer first. Walking goes by byte offset
 * from one entry's NUL to the next entry.
 */
#include "sup++/core/y_registry_multi_string.h"

#include <cstring>
#include <vector>

#include "sup/text/unicode.h"

namespace TQ {
namespace {

const uint32_t kInitialSize = 1048576;
const uint32_t kGrowth = 524288;

}  // namespace

YRegistryMultiString::YRegistryMultiString()
    : YBase("YRegistryMultiString", true), m_buffer("Multi string buffer", 0), m_used(2) {
  GrowTo(kInitialSize);
}

YRegistryMultiString::YRegistryMultiString(const YRegistryMultiString& other)
    : YBase(other), m_buffer("Multi string buffer", 0), m_used(2) {
  *this = other;
}

YRegistryMultiString& YRegistryMultiString::operator=(const YRegistryMultiString& other) {
  if (this == &other) return *this;
  GrowTo(other.m_buffer.Size());
  // Clears what a longer earlier value left behind, since the buffer never shrinks.
  std::memset(m_buffer, 0, m_buffer.Size());
  std::memcpy(m_buffer, other.m_buffer, other.m_used);
  m_used = other.m_used;
  return *this;
}

YRegistryMultiString::~YRegistryMultiString() {}

void YRegistryMultiString::GrowTo(uint32_t size) {
  uint32_t old = m_buffer.Size();
  if (size <= old) return;
  m_buffer.Resize(size, false);
  std::memset(static_cast<unsigned char*>(m_buffer) + old, 0, size - old);
}

YRegistryMultiString& YRegistryMultiString::operator+=(const YString& text) {
  const char* utf8 = text.c_str();
  // UTF-16 needs no more units than UTF-8 has bytes, so the text and its NUL fit.
  std::vector<char16_t> units(std::strlen(utf8) * 4 + 4);
  Utf8ToUtf16(units.data(), utf8, static_cast<uint32_t>(units.size()));
  uint32_t count = static_cast<uint32_t>(std::char_traits<char16_t>::length(units.data()));
  // Bytes including the entry's NUL: "ab" takes 6, so an empty value grows from 2 to 8 used bytes,
  // with the new closing NUL at offset 6.
  uint32_t entry = 2 * count + 2;
  if (m_used + entry >= m_buffer.Size()) GrowTo(m_used + entry + kGrowth);
  unsigned char* at = static_cast<unsigned char*>(m_buffer) + m_used - 2;
  std::memcpy(at, units.data(), entry);
  m_used += entry;
  at[entry] = at[entry + 1] = 0;
  return *this;
}

YRegistryMultiString& YRegistryMultiString::operator+=(const YRegistryMultiString& other) {
  if (this == &other) return *this;
  GrowTo(m_buffer.Size() + other.m_buffer.Size());
  std::memcpy(static_cast<unsigned char*>(m_buffer) + m_used - 2, other.m_buffer, other.m_used);
  // The two closing NULs become one: 8 and 8 used bytes give 14.
  m_used = m_used + other.m_used - 2;
  return *this;
}

bool YRegistryMultiString::operator==(const YRegistryMultiString& other) const {
  // Only used bytes count, so values in buffers of different sizes can be equal.
  return m_used == other.m_used &&
         std::memcmp(m_buffer.GetBlock(), other.m_buffer.GetBlock(), m_used) == 0;
}

void YRegistryMultiString::SetRawValue(uint32_t length, const unsigned char* data) {
  m_used = length < 2 ? 2 : length;
  // Two zero bytes after the value end an entry that lacks its NUL.
  if (uint64_t{m_used} + 2 > m_buffer.Size()) GrowTo(m_used + kGrowth);
  std::memset(m_buffer, 0, m_buffer.Size());
  if (data) std::memcpy(m_buffer, data, length);
}

void YRegistryMultiString::Clear() {
  m_used = 2;
  if (m_buffer.Size() <= 2) GrowTo(kGrowth + 2);
  std::memset(m_buffer, 0, m_buffer.Size());
}

const char16_t* YRegistryMultiString::GetNextEntry(const char16_t* entry) const {
  const unsigned char* base =
      m_buffer.GetBlock() ? static_cast<const unsigned char*>(m_buffer.GetBlock()) : nullptr;
  uint32_t size = m_buffer.Size();
  uint64_t position = 0;
  if (entry) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(entry);
    if (!base || p < base || p >= base + size) return nullptr;
    position = static_cast<uint64_t>(p - base);
    while (position + 1 < size && (base[position] || base[position + 1])) position += 2;
    position += 2;
  }
  // The used length is at least 2, so the subtraction cannot wrap. With "ab" alone, the step from
  // offset 0 ends at 6, which is 8 - 2, and the walk stops.
  if (!base || position >= uint64_t{m_used} - 2 || position + 2 > size) return nullptr;
  return reinterpret_cast<const char16_t*>(base + position);
}

}  // namespace TQ
