/*
 * Carries the parts of the tracked buffer that do not depend on the element type: raising errors,
 * base64 and the sizing of the block. Allocate, Grow and Shrink only work out a size and pass it
 * to the virtual Resize, so an override of Resize affects them all. Resize alone asks the memory
 * layer for a new size, and Release gives the block back.
 */
#include "sup++/core/y_heap_ptr.h"

#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YHeapPtr";
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 character, or -1 outside the alphabet.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// For a record, "[with T = _tagX]" gives "struct _tagX": the text after "T = " is cut at the first
// ";" or "]". A signature without that marker yields "?" as the name.
std::string YHeapPtrElementFromSignature(const char* signature, bool record) {
  std::string text = signature;
  size_t at = text.find("T = ");
  std::string spelled = at == std::string::npos ? "?" : text.substr(at + 4);
  size_t end = spelled.find_first_of(";]");
  if (end != std::string::npos) spelled.erase(end);
  if (record && spelled.compare(0, 7, "struct ") != 0) spelled = "struct " + spelled;
  return spelled;
}

void YHeapPtrRaiseRange(uint32_t line, const char* element, const char* member) {
  std::string function = std::string("TQ::YHeapPtr<") + element + ">::" + member;
  YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, line, kSource, function.c_str());
}

void YHeapPtrRaiseMemory(uint32_t status) {
  YThrowSilent(CRITICAL, status, 0, 0, nullptr, nullptr);
}

std::string YHeapPtrEncodeBase64(const unsigned char* data, uint32_t length) {
  std::string text;
  // Rounds up to whole groups of three: 4 bytes reserve 8 characters. Widening first keeps the + 2
  // from wrapping for lengths near the 32-bit limit.
  text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  uint32_t i = 0;
  // Compares what is left instead of i + 3, which could wrap; i never passes length, so the
  // difference cannot go negative.
  for (; length - i >= 3; i += 3) {
    uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  if (length - i == 1) {
    // The missing bytes count as zero bits: the byte 4D gives the values 19 and 16, hence "TQ==".
    uint32_t group = uint32_t{data[i]} << 16;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += "==";
  } else if (length - i == 2) {
    uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += '=';
  }
  return text;
}

std::string YHeapPtrDecodeBase64(const char* text) {
  std::string bytes;
  if (!text) return bytes;
  uint32_t group = 0;
  int count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    int value = Base64Value(*p);
    if (value < 0) break;  // "=", a blank, a line break or anything else ends the text
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      // The cast keeps the low 8 bits, so the higher bits of the group need no mask.
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  // A final single character carries less than a byte.
  if (count == 2) {
    // Two characters carry 12 bits, the last 4 of them filler: "TQ" gives 4D0, and the shift
    // leaves 4D.
    bytes += static_cast<char>(group >> 4);
  } else if (count == 3) {
    // Three characters carry 18 bits: two bytes and 2 filler bits.
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

YHeapPtrBase::YHeapPtrBase(const char* description, uint32_t flags)
    : YBase(description, true), m_block(nullptr), m_flags(flags) {}

YHeapPtrBase::~YHeapPtrBase() {}

uint32_t YHeapPtrBase::Size(bool content) const {
  if (!m_block) return 0;
  uint32_t size = 0;
  if (SvcGetMemorySizeEx(m_block, content ? 1 : 0, &size) != SVC_OK) return 0;
  return size;
}

void YHeapPtrBase::Release() {
  if (!m_block) return;
  Rel_SvcReleaseMemory(m_block);
  // Cleared so that a second Release or the typed buffer's destructor does not free the block
  // again.
  m_block = nullptr;
}

void YHeapPtrBase::Allocate(uint32_t n) { Resize(n, false); }

void YHeapPtrBase::Resize(uint32_t n, bool exact) {
  if (!m_block && n == 0) return;
  // The memory layer keeps the block when it fits (exact: when the rounded
  // size equals the capacity) and leaves it untouched on failure.
  void* block = m_block;
  uint32_t status = exact ? Rel_SvcResizeMemory(n, m_flags, GetClassTag(), &block)
                          : Rel_SvcExpandMemory(n, m_flags, GetClassTag(), &block);
  // Raises before m_block is assigned, so after a failure the buffer still points to its old
  // block.
  if (status != SVC_OK) YHeapPtrRaiseMemory(status);
  m_block = block;
}

void YHeapPtrBase::Grow(uint32_t n) {
  // Added in 64 bits: 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and shrink the buffer instead of
  // failing.
  uint64_t size = uint64_t{Size()} + n;
  if (size > UINT32_MAX)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YHeapPtrBase::Grow");
  Resize(static_cast<uint32_t>(size), false);
}

uint32_t YHeapPtrBase::Shrink(uint32_t n, bool exact) {
  uint32_t size = Size();
  // Stops at 0 because the subtraction is unsigned: from size 10, n = 4 leaves 6 and n = 12 leaves
  // 0.
  uint32_t shrunk = n > size ? 0 : size - n;
  Resize(shrunk, exact);
  return shrunk;
}

// The header declares this instantiation extern, so users of the byte buffer link against the
// members compiled here.
template class YHeapPtr<unsigned char>;

}  // namespace TQ
