#include <utf8.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/machine.h"
#include "sup/text/code_page.h"
#include "sup/text/unicode.h"
#include "sup/text/utf16_string.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// (high * 1024) + low - 0x35FDC00 is the code point of a surrogate pair.
uint32_t JoinSurrogates(uint32_t high, uint32_t low) { return (high << 10) + low - 0x35FDC00u; }

// The unvalidated UTF-8 form of v (1 to 7 bytes) when it fits in room bytes.
// Returns the bytes written, 0 when it does not fit.
uint32_t EncodeUtf8(char* dst, uint32_t v, uint32_t room) {
  uint32_t n;
  unsigned char lead;
  if (v < 0x80) {
    n = 1;
    lead = static_cast<unsigned char>(v);
  } else if (v < 0x800) {
    n = 2;
    lead = static_cast<unsigned char>(0xC0 | v >> 6);
  } else if (v < 0x10000) {
    n = 3;
    lead = static_cast<unsigned char>(0xE0 | v >> 12);
  } else if (v < 0x200000) {
    n = 4;
    lead = static_cast<unsigned char>(0xF0 | v >> 18);
  } else if (v < 0x4000000) {
    n = 5;
    lead = static_cast<unsigned char>(0xF8 | v >> 24);
  } else if (v < 0x80000000) {
    n = 6;
    lead = static_cast<unsigned char>(0xFC | v >> 30);
  } else {
    n = 7;
    lead = 0xFE;
  }
  if (n > room) return 0;
  dst[0] = static_cast<char>(lead);
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t shift = (n - 1 - i) * 6;
    dst[i] = static_cast<char>(0x80 | ((v >> shift) & 0x3F));
  }
  return n;
}

// One unit below 0x10000, else a pair (room 2 needed). Returns the units
// written, 0 when the pair does not fit.
uint32_t EncodeUtf16(char16_t* dst, uint32_t v, uint32_t room) {
  if (v < 0x10000) {
    dst[0] = static_cast<char16_t>(v);
    return 1;
  }
  if (room < 2) return 0;
  dst[0] = static_cast<char16_t>((v >> 10) + 0xD7C0);
  dst[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  return 2;
}

// Validating UTF-8 to UTF-16 into capacity (> 0) units. On success the text
// is terminated; on invalid input false, unterminated. *written receives
// the units of text either way.
bool ConvertUtf8ToUtf16(char16_t* dst, const char* src, uint32_t capacity, uint32_t* written) {
  const char* it = src;
  const char* end = src + std::strlen(src);
  uint32_t room = capacity - 1;
  uint32_t used = 0;
  bool valid = true;
  while (it != end) {
    uint32_t cp;
    if (static_cast<unsigned char>(*it) < 0x80) {
      cp = static_cast<unsigned char>(*it++);
    } else {
      try {
        cp = utf8::next(it, end);
      } catch (const utf8::exception&) {
        valid = false;
        break;
      }
    }
    if ((cp >= 0x10000 ? 2u : 1u) > room - used) break;
    used += EncodeUtf16(dst + used, cp, 2);
  }
  // Terminated even on failure, so a caller that ignores the result never
  // reads past the units converted.
  dst[used] = 0;
  *written = used;
  return valid;
}

// The two-step conversions' UTF-16 work buffer of 2 * capacity units: on
// the stack when small, since threads may run on 64 KB stacks.
class WorkBuffer {
 public:
  explicit WorkBuffer(uint32_t capacity) : size_(uint64_t(capacity) * 2) {
    if (size_ <= kStackUnits) {
      data_ = stack_;
    } else {
      heap_.reset(new (std::nothrow) char16_t[size_]);
      data_ = heap_.get();
    }
  }
  char16_t* data() const { return data_; }
  uint32_t size() const { return size_ > UINT32_MAX ? UINT32_MAX : uint32_t(size_); }

 private:
  static constexpr uint64_t kStackUnits = 512;
  uint64_t size_;
  char16_t* data_;
  char16_t stack_[kStackUnits];
  std::unique_ptr<char16_t[]> heap_;
};

template <typename Out, typename In, typename First, typename Second>
Out* ThroughUtf16(Out* dst, const In* src, uint32_t capacity, First first, Second second) {
  if (capacity == 0) return dst;
  WorkBuffer work(capacity);
  if (!work.data()) {
    dst[0] = 0;
    return dst;
  }
  first(work.data(), src, work.size());
  return second(dst, work.data(), capacity);
}

// Utf8ToUtf16 for a work buffer: invalid input keeps the valid text before it.
void Utf8ToWork(char16_t* work, const char* src, uint32_t size) {
  uint32_t written = 0;
  ConvertUtf8ToUtf16(work, src, size, &written);
}

}  // namespace

SVCAPI char32_t* Utf8ToUtf32Char(char32_t* dst, const char* src, uint32_t room) {
  if (room == 0) return nullptr;
  auto lead = static_cast<unsigned char>(src[0]);
  if ((lead & 0xC0) != 0xC0 || lead == 0xFF) {
    // ASCII, a stray continuation byte (0xFFFFFF80-0xFFFFFFBF) or 0xFF, which
    // announces no length: the byte as a signed value, nothing more read.
    *dst = static_cast<char32_t>(static_cast<int32_t>(static_cast<signed char>(lead)));
    return dst;
  }
  uint32_t length, value;
  if (lead < 0xE0) {
    length = 2, value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3, value = lead & 0x0F;
  } else if (lead < 0xF8) {
    length = 4, value = lead & 0x07;
  } else if (lead < 0xFC) {
    length = 5, value = lead & 0x03;
  } else if (lead < 0xFE) {
    length = 6, value = lead & 0x01;
  } else {
    length = 7, value = 0;
  }
  // Following bytes are taken as they come; the terminator ends the
  // character early.
  for (uint32_t i = 1; i < length && src[i] != 0; ++i) {
    value = value << 6 | (static_cast<unsigned char>(src[i]) & 0x3F);
  }
  *dst = value;
  return dst;
}

SVCAPI char* Utf32ToUtf8Char(char* dst, const char32_t* value, uint32_t room) {
  return EncodeUtf8(dst, *value, room) ? dst : nullptr;
}

SVCAPI char32_t* Utf16ToUtf32Char(char32_t* dst, const char16_t* src, uint32_t room) {
  *dst = IsHighSurrogate(src[0]) ? JoinSurrogates(src[0], src[1]) : src[0];
  return dst;
}

SVCAPI char16_t* Utf32ToUtf16Char(char16_t* dst, const char32_t* value, uint32_t room) {
  return EncodeUtf16(dst, *value, room) ? dst : nullptr;
}

SVCAPI char16_t* Utf8ToUtf16Char(char16_t* dst, const char* src, uint32_t room) {
  if (room == 0) return nullptr;
  char32_t cp;
  Utf8ToUtf32Char(&cp, src, room);
  return Utf32ToUtf16Char(dst, &cp, room);
}

SVCAPI char* Utf16ToUtf8Char(char* dst, const char16_t* src, uint32_t room) {
  if (room == 0) return nullptr;
  char32_t cp;
  Utf16ToUtf32Char(&cp, src, room);
  return Utf32ToUtf8Char(dst, &cp, room);
}

SVCAPI char32_t* Utf8ToUtf32(char32_t* dst, const char* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  char32_t* out = dst;
  for (; *src && capacity > 1; --capacity, ++out) {
    Utf8ToUtf32Char(out, src, capacity - 1);
    src = Utf8next(src);
  }
  *out = 0;
  return dst;
}

// The destination advances by the units actually written: a 7-byte form, or
// a lone high surrogate written as one unit, would otherwise be overwritten
// or leave a unit unset.
SVCAPI char* Utf32ToUtf8(char* dst, const char32_t* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  char* out = dst;
  for (; *src && capacity > 1; ++src) {
    uint32_t n = EncodeUtf8(out, *src, capacity - 1);
    if (n == 0) break;
    out += n;
    capacity -= n;
  }
  *out = 0;
  return dst;
}

SVCAPI char32_t* Utf16ToUtf32(char32_t* dst, const char16_t* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  char32_t* out = dst;
  for (; *src && capacity > 1; --capacity, ++out) {
    Utf16ToUtf32Char(out, src, capacity - 1);
    src = Utf16next(src);
  }
  *out = 0;
  return dst;
}

SVCAPI char16_t* Utf32ToUtf16(char16_t* dst, const char32_t* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  char16_t* out = dst;
  for (; *src && capacity > 1; ++src) {
    uint32_t n = EncodeUtf16(out, *src, capacity - 1);
    if (n == 0) break;
    out += n;
    capacity -= n;
  }
  *out = 0;
  return dst;
}

SVCAPI char16_t* Utf8ToUtf16(char16_t* dst, const char* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  uint32_t written;
  return ConvertUtf8ToUtf16(dst, src, capacity, &written) ? dst : nullptr;
}

SVCAPI char* Utf16ToUtf8(char* dst, const char16_t* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  uint32_t room = capacity - 1;
  uint32_t used = 0;
  for (const char16_t* p = src; *p;) {
    uint32_t cp = *p;
    uint32_t units = 1;
    if (IsHighSurrogate(cp) && IsLowSurrogate(p[1])) {
      cp = JoinSurrogates(cp, p[1]);
      units = 2;
    } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
      dst[used] = 0;
      // The trace carries utfcpp's own text for this error.
      Msg(CRITICAL, "Unable to convert UTF-16 to UTF-8: %s", utf8::invalid_utf16(*p).what());
      return nullptr;
    }
    char form[4];
    uint32_t n = uint32_t(utf8::unchecked::append(cp, form) - form);
    if (n > room - used) break;
    std::memcpy(dst + used, form, n);
    used += n;
    p += units;
  }
  dst[used] = 0;
  return dst;
}

SVCAPI uint32_t Utf8Valid(const char* s) { return utf8::is_valid(s, s + std::strlen(s)) ? 1 : 0; }

SVCAPI char16_t* SbcsToUtf16(char16_t* dst, const unsigned char* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  uint32_t used = 0;
  for (; src[used] && used < capacity - 1; ++used) dst[used] = src[used];
  dst[used] = 0;
  return dst;
}

SVCAPI unsigned char* Utf16ToSbcs(unsigned char* dst, const char16_t* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  uint32_t used = 0;
  for (; src[used] && used < capacity - 1; ++used) {
    dst[used] = src[used] < 0x80 ? static_cast<unsigned char>(src[used]) : '#';
  }
  dst[used] = 0;
  return dst;
}

SVCAPI char16_t* MbcsToUtf16(char16_t* dst, const unsigned char* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  if (CodePageToUtf16(platform::AnsiCodePage(), dst, src, capacity) == 0) dst[0] = 0;
  return dst;
}

SVCAPI unsigned char* Utf16ToMbcs(unsigned char* dst, const char16_t* src, uint32_t capacity) {
  if (capacity == 0) return dst;
  if (CodePageFromUtf16(platform::AnsiCodePage(), dst, src, capacity) == 0) dst[0] = 0;
  return dst;
}

SVCAPI unsigned char* SbcsToMbcs(unsigned char* dst, const unsigned char* src, uint32_t capacity) {
  return ThroughUtf16(dst, src, capacity, SbcsToUtf16, Utf16ToMbcs);
}

SVCAPI unsigned char* MbcsToSbcs(unsigned char* dst, const unsigned char* src, uint32_t capacity) {
  return ThroughUtf16(dst, src, capacity, MbcsToUtf16, Utf16ToSbcs);
}

SVCAPI unsigned char* Utf8ToSbcs(unsigned char* dst, const char* src, uint32_t capacity) {
  return ThroughUtf16(dst, src, capacity, Utf8ToWork, Utf16ToSbcs);
}

SVCAPI unsigned char* Utf8ToMbcs(unsigned char* dst, const char* src, uint32_t capacity) {
  return ThroughUtf16(dst, src, capacity, Utf8ToWork, Utf16ToMbcs);
}

SVCAPI char* SbcsToUtf8(char* dst, const unsigned char* src, uint32_t capacity) {
  return ThroughUtf16(dst, src, capacity, SbcsToUtf16, Utf16ToUtf8);
}

SVCAPI char* MbcsToUtf8(char* dst, const unsigned char* src, uint32_t capacity) {
  return ThroughUtf16(dst, src, capacity, MbcsToUtf16, Utf16ToUtf8);
}
