// The formatter works in three passes over one stack record: parse the
// format into segments, fetch the arguments in argument-number order, then
// print every segment through one emitter that enforces the limit.
#include "sup/text/formatter.h"

#include <cstdio>
#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/machine_info.h"
#include "sup/net/address_text.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"

namespace {

// Parsing stops after this many segments; format text beyond them is neither printed nor counted.
constexpr uint32_t kMaxSegments = 32;
constexpr uint32_t kMaxArguments = 32;
constexpr uint32_t kMaxFloatDecimals = 150;  // keeps %f within its stack buffer

// kSkip comes from '!': the conversion still takes its argument but prints nothing.
enum : uint8_t { kLeft = 1, kPlus = 2, kZero = 4, kSkip = 8 };

enum ArgType : uint8_t {
  kNoArg = 0,  // no conversion names this number: it takes no bytes
  kInt16,
  kInt32,
  kInt64,
  kChar,
  kPointer,
  kFloat,
  kDouble,
};

struct Conversion {
  char letter;  // a c d i u f g h p s t x X e; 0 for none or unknown
  char size;    // 0, 'n' or 'w'
  uint8_t flags;
  uint8_t arg;
  bool hasWidth;
  bool hasPrecision;
  uint16_t width;
  uint16_t precision;
};

// A literal run and the one conversion that follows it; the conversion's letter is 0 when the
// format ends with the literal.
struct Segment {
  const char* literal;  // literal run, "%%" still doubled
  uint32_t literalBytes;
  Conversion conversion;
};

union Argument {
  uint64_t u;
  double d;
  const void* p;
};

// Lives on the stack of Format, so concurrent calls share none of it. args is not cleared: an
// entry is valid only after Fetch, for a number up to highestArg whose type is not kNoArg.
struct Work {
  uint32_t segmentCount;
  int32_t highestArg;
  Segment segments[kMaxSegments];
  ArgType types[kMaxArguments];
  Argument args[kMaxArguments];
};

// Bytes of the UTF-8 character that starts with this byte.
inline uint32_t LeadSize(uint8_t b) {
  // Continuation bytes count as one, as do 0xFE and 0xFF below, so a scan moves forward even over
  // malformed text.
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  if (b < 0xFC) return 5;
  if (b < 0xFE) return 6;
  return 1;
}

// Length in bytes of the leading whole characters of p[0..n) that fit in room.
uint32_t FitBytes(const char* p, uint32_t n, uint32_t room) {
  uint32_t i = 0;
  while (i < n) {
    uint32_t c = LeadSize(static_cast<uint8_t>(p[i]));
    // A character cut short by the end of the input counts as the bytes that are left.
    if (c > n - i) c = n - i;
    if (c > room - i) break;
    i += c;
  }
  return i;
}

// The one emitter: counts every byte, writes whole characters while they fit,
// and after the first that does not, writes nothing more.
struct Emitter {
  char* buffer;
  uint32_t limit;  // bytes that may be written before the terminator
  uint32_t written;
  uint32_t total;
  // Set at the first cut, or from the start for a pass that measures without writing.
  bool full;
  FILE* stream;  // set: write to the stream without limit

  // total grows before the test of full, so the result is the whole length even when output is
  // cut. With limit 4, "ab" and then a three-byte character leave written at 2, and a later "c" is
  // dropped although it would fit. With ascii set, the text may be cut at any byte.
  void Put(const char* p, uint32_t n, bool ascii) {
    total += n;
    if (full) return;
    if (stream != nullptr) {
      fwrite(p, 1, n, stream);
      return;
    }
    uint32_t room = limit - written;
    if (n <= room) {
      memcpy(buffer + written, p, n);
      written += n;
      return;
    }
    uint32_t k = ascii ? room : FitBytes(p, n, room);
    memcpy(buffer + written, p, k);
    written += k;
    full = true;
  }

  void PutText(const char* text) { Put(text, static_cast<uint32_t>(strlen(text)), false); }

  // Goes out in runs of at most 20, the length of the constant strings: 45 is written as 20, 20
  // and 5.
  void Pad(bool zeros, uint32_t count) {
    static const char kZeros[] = "00000000000000000000";
    static const char kSpaces[] = "                    ";
    const char* run = zeros ? kZeros : kSpaces;
    while (count > 0) {
      uint32_t k = count < 20 ? count : 20;
      Put(run, k, true);
      count -= k;
    }
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits followed by a colon: an argument index.
bool AtIndex(const char* p) {
  if (!IsDigit(*p)) return false;
  while (IsDigit(*p)) ++p;
  return *p == ':';
}

// Moves p past the digits. Without digits the value is 0, so "%.s" has precision 0; larger values
// wrap at 65536.
uint16_t ParseU16(const char*& p) {
  uint16_t v = 0;
  while (IsDigit(*p)) v = static_cast<uint16_t>(v * 10 + (*p++ - '0'));
  return v;
}

// 'x' and 'X' stay distinct because the case selects the hex digits. 'e' is accepted in lower case
// only; the other letters are folded to lower case.
char LetterOf(char c) {
  switch (c) {
    case 'x':
    case 'X':
    case 'e':
      return c;
    case 'a':
    case 'A':
    case 'c':
    case 'C':
    case 'd':
    case 'D':
    case 'i':
    case 'I':
    case 'u':
    case 'U':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'h':
    case 'H':
    case 'p':
    case 'P':
    case 's':
    case 'S':
    case 't':
    case 'T':
      return static_cast<char>(c | 0x20);
    default:
      return 0;
  }
}

// Parses the conversion after its "%"; returns the position after it.
const char* ParseConversion(const char* p, Conversion& c, uint32_t& counter) {
  c = Conversion{};
  for (;; ++p) {
    if (*p == '-') {
      c.flags |= kLeft;
    } else if (*p == '+') {
      c.flags |= kPlus;
    } else if (*p == '!') {
      c.flags |= kSkip;
    } else if (*p == '0' && !AtIndex(p)) {
      // A zero that starts an index is not a flag: "%0:s" names argument 0, while "%08u" sets
      // kZero and leaves 8 as the width.
      c.flags |= kZero;
    } else if (*p != ' ') {
      break;
    }
  }
  bool hasIndex = false;
  uint32_t index = 0;
  if (AtIndex(p)) {
    hasIndex = true;
    for (; IsDigit(*p); ++p) {
      // Stops growing once it reaches 32, so a long run of digits cannot overflow; the value peaks
      // at 319 and is rejected below.
      if (index < kMaxArguments) index = index * 10 + static_cast<uint32_t>(*p - '0');
    }
    ++p;  // the colon
  }
  if (IsDigit(*p)) {
    c.hasWidth = true;
    c.width = ParseU16(p);
  }
  if (*p == '.') {
    ++p;
    c.hasPrecision = true;
    c.precision = ParseU16(p);
  }
  // 'l' is skipped and leaves size at 0, so "%lu" reads 32 bits, the width of a Windows long.
  switch (*p) {
    case 'l':
    case 'L':
      ++p;
      break;
    case 'n':
    case 'N':
      c.size = 'n';
      ++p;
      break;
    case 'w':
    case 'W':
      c.size = 'w';
      ++p;
      break;
  }
  // p stays on the terminator, which ends the loop in Parse.
  if (*p == '\0') return p;  // cut short: prints nothing
  c.letter = LetterOf(*p++);
  if (c.letter == 0) return p;  // unknown: no argument either
  // An explicit index leaves the counter alone: in "%1:u %u" the second conversion takes argument
  // 0.
  uint32_t arg = hasIndex ? index : counter++;
  if (arg >= kMaxArguments) {
    c.letter = 0;
  } else {
    c.arg = static_cast<uint8_t>(arg);
  }
  return p;
}

ArgType TypeOf(const Conversion& c) {
  switch (c.letter) {
    case 'c':
      return kChar;
    case 's':
    case 't':
    case 'g':
    case 'a':
    case 'p':
      return kPointer;
    case 'h':
      return kInt64;
    case 'f':
      return c.size == 'w' ? kDouble : kFloat;
    default:
      return c.size == 'w' ? kInt64 : c.size == 'n' ? kInt16 : kInt32;
  }
}

void Parse(Work& w, const char* format) {
  w.segmentCount = 0;
  w.highestArg = -1;
  memset(w.types, kNoArg, sizeof w.types);
  uint32_t counter = 0;
  const char* p = format;
  const char* end = format + strlen(format);
  while (p < end && w.segmentCount < kMaxSegments) {
    Segment& s = w.segments[w.segmentCount++];
    s.literal = p;
    for (;;) {
      const char* q = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)));
      if (q == nullptr) {
        p = end;
        break;
      }
      p = q;
      // Reading q[1] is in bounds because the terminator follows the last character. A doubled
      // "%%" stays in the literal for PutLiteral to reduce.
      if (q[1] != '%') break;
      p += 2;
    }
    s.literalBytes = static_cast<uint32_t>(p - s.literal);
    // Work starts uninitialised, so a segment without a conversion must be marked here.
    s.conversion.letter = 0;
    if (p < end) p = ParseConversion(p + 1, s.conversion, counter);
    const Conversion& c = s.conversion;
    if (c.letter != 0) {
      // When several conversions name one argument, the last sets the type it is fetched with.
      w.types[c.arg] = TypeOf(c);
      if (c.arg > w.highestArg) w.highestArg = c.arg;
    }
  }
}

// Arguments can be read only in the order they were passed, so this goes by number and not by
// place in the format. An unnamed number consumes nothing: "%2:u" alone prints the first argument
// passed.
void Fetch(Work& w, va_list* ap) {
  for (int32_t i = 0; i <= w.highestArg; ++i) {
    Argument& a = w.args[i];
    switch (w.types[i]) {
      case kNoArg:
        break;
      case kInt16:
        a.u = va_arg(*ap, unsigned int) & 0xFFFFu;
        break;
      case kInt32:
        a.u = va_arg(*ap, unsigned int);
        break;
      case kInt64:
        a.u = va_arg(*ap, uint64_t);
        break;
      case kChar:
        a.u = va_arg(*ap, int) & 0xFF;
        break;
      case kPointer:
        a.p = va_arg(*ap, const void*);
        break;
      case kFloat:
        // A variadic float arrives as a double; narrowing drops the extra digits, so 0.1 with
        // "%.10f" prints 0.1000000015.
        a.d = static_cast<float>(va_arg(*ap, double));
        break;
      case kDouble:
        a.d = va_arg(*ap, double);
        break;
    }
  }
}

void PutLiteral(Emitter& out, const char* p, uint32_t n) {
  const char* end = p + n;
  while (p < end) {
    const char* q = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)));
    if (q == nullptr) {
      out.Put(p, static_cast<uint32_t>(end - p), false);
      return;
    }
    out.Put(p, static_cast<uint32_t>(q + 1 - p), false);  // up to one "%"
    // Parse leaves only doubled signs in a literal, so skipping two bytes cannot pass the end.
    // "a%%b" goes out as "a%" and "b".
    p = q + 2;
  }
}

// %s, %t and the type name of %h: widths and precisions count characters.
void PutString(Emitter& out, const char* s, const Conversion& c, bool column) {
  // A null string prints nothing, not even its padding.
  if (s == nullptr) return;
  uint32_t bytes = static_cast<uint32_t>(strlen(s));
  bool hasPrecision = c.hasPrecision;
  uint32_t precision = c.precision;
  // For a column the width is also the maximum: "%5t" turns "abcdefg" into "abcde" and pads "ab"
  // with three spaces on the right.
  if (column && !hasPrecision && c.hasWidth) {
    hasPrecision = true;
    precision = c.width;
  }
  if (!c.hasWidth && !hasPrecision) {
    out.Put(s, bytes, false);
    return;
  }
  uint32_t chars = 0;
  uint32_t cut = 0;
  // chars counts characters for the padding while cut advances in bytes, so a multi-byte character
  // is kept whole.
  while (cut < bytes && (!hasPrecision || chars < precision)) {
    uint32_t k = LeadSize(static_cast<uint8_t>(s[cut]));
    cut += k < bytes - cut ? k : bytes - cut;
    ++chars;
  }
  uint32_t pad = c.hasWidth && c.width > chars ? c.width - chars : 0;
  bool left = column || (c.flags & kLeft) != 0;
  bool zeros = (c.flags & kZero) != 0;
  if (!left) out.Pad(zeros, pad);
  out.Put(s, cut, false);
  if (left) out.Pad(zeros, pad);
}

// Writes the digits of v at the end of a 24-byte buffer; returns the count.
uint32_t Decimal(uint64_t v, char* end) {
  uint32_t n = 0;
  // The test comes last so that 0 still gives one digit. The largest 64-bit value has 20 digits
  // and fits the buffer.
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
    ++n;
  } while (v != 0);
  return n;
}

// Writes exactly the given number of digits, with leading zeros, and drops higher bits.
void Hex(uint64_t v, uint32_t digits, bool upper, char* out) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint32_t i = digits; i-- > 0; v >>= 4) out[i] = set[v & 15];
}

// Only 'i' is signed: a 32-bit -1 prints as 4294967295 with "%d" or "%u" and as -1 with "%i".
void PutNumber(Emitter& out, const Conversion& c, uint64_t value) {
  char buf[24];
  char* digits;
  uint32_t n;
  char sign = 0;
  if (c.letter == 'x' || c.letter == 'X' || c.letter == 'p') {
    n = (c.size == 'w' || c.letter == 'p') ? 16 : 8;
    Hex(value, n, c.letter == 'X', buf);
    digits = buf;
    // A width below the full digit count keeps the low digits: "%4x" of 0x1234ABCD prints "abcd".
    if (c.hasWidth && c.width < n) {
      digits += n - c.width;
      n = c.width;
    }
  } else {
    uint64_t v = value;
    if (c.size == 'n') {
      v &= 0xFFFF;
    } else if (c.size != 'w') {
      v &= 0xFFFFFFFF;
      if (c.letter == 'i' && static_cast<int32_t>(v) < 0) {
        sign = '-';
        // Widened to 64 bits before the negation, because -2147483648 has no positive 32-bit
        // counterpart.
        v = static_cast<uint64_t>(-static_cast<int64_t>(static_cast<int32_t>(v)));
      }
    } else if (c.letter == 'i' && static_cast<int64_t>(v) < 0) {
      sign = '-';
      // Negates in unsigned arithmetic, which is defined for the smallest 64-bit value too.
      v = ~v + 1;
    }
    n = Decimal(v, buf + sizeof buf);
    digits = buf + sizeof buf - n;
  }
  if (sign == 0 && (c.flags & kPlus) != 0) sign = '+';
  uint32_t width = c.hasWidth ? c.width : 0;
  // The sign takes one place of the width and goes before the padding: 42 with "%+05i" has two
  // zeros to add and prints "+0042".
  if (sign != 0 && width > 0) --width;
  uint32_t pad = width > n ? width - n : 0;
  // On decimal numbers a precision only turns zero padding on; its value is not used.
  bool zeros = (c.flags & kZero) != 0 ||
               (c.hasPrecision && (c.letter == 'd' || c.letter == 'i' || c.letter == 'u'));
  bool left = (c.flags & kLeft) != 0;
  if (sign != 0) out.Put(&sign, 1, true);
  if (!left) out.Pad(zeros, pad);
  out.Put(digits, n, true);
  if (left) out.Pad(zeros, pad);
}

void PutFloat(Emitter& out, const Conversion& c, double value) {
  char buf[512];
  // A precision of 0 counts as none, so 1.5 with "%.0f" prints 1.500000. The width is ignored.
  uint32_t decimals = c.hasPrecision && c.precision != 0 ? c.precision : 6;
  // The longest result is a sign, 309 digits, a point and 150 decimals: 461 bytes of the 512.
  if (decimals > kMaxFloatDecimals) decimals = kMaxFloatDecimals;
  int n = snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), value);
  if (n > 0) out.Put(buf, static_cast<uint32_t>(n), true);
}

void PutGuid(Emitter& out, const _tagGuid* g) {
  if (g == nullptr) {
    SvcEnterDebugger();
    return;
  }
  char buf[38];
  buf[0] = '{';
  // Four groups of eight digits, 9 bytes apart from offset 1. The last dash lands at offset 36,
  // where the closing brace replaces it.
  for (uint32_t i = 0; i < 4; ++i) {
    Hex(g->word[i], 8, true, buf + 1 + 9 * i);
    buf[9 + 9 * i] = '-';
  }
  buf[36] = '}';
  out.Put(buf, 37, true);
}

void PutHandle(Emitter& out, const Conversion& c, uint64_t handle) {
  // The high 32 bits of the handle select the type name. Width and precision apply to that name
  // and not to the number after it.
  PutString(out, SvcGetResourceTypeName(static_cast<uint32_t>(handle >> 32)), c, false);
  char buf[19] = {':', '0', 'x'};
  Hex(handle, 16, true, buf + 3);
  out.Put(buf, 19, true);
}

void PutAddress(Emitter& out, const void* address) {
  if (address == nullptr) {
    SvcEnterDebugger();
    return;
  }
  char text[256];
  // Keeps the output empty should the lookup leave the buffer unwritten.
  text[0] = '\0';
  SvcGetStringFromAddress(static_cast<const _tagSYSADR*>(address), sizeof text, text);
  out.PutText(text);
}

void PutStatus(Emitter& out, const Conversion& c, uint64_t code) {
  // The two catalogue messages, 74 and 75 of group 40, stand before and after the decimal code;
  // the error text follows them.
  out.PutText(SvcGetMessagePtr(0x28004A));
  char buf[24];
  uint32_t n = Decimal(c.size == 'w' ? code : code & 0xFFFFFFFF, buf + sizeof buf);
  out.Put(buf + sizeof buf - n, n, true);
  out.PutText(SvcGetMessagePtr(0x28004B));
  out.PutText(SvcGetErrorMessage(static_cast<uint32_t>(code)));
}

void PutConversion(Emitter& out, const Work& w, const Conversion& c) {
  // Nothing is read here for a skipped conversion; Fetch has already stepped over its argument, so
  // later ones still line up.
  if (c.letter == 0 || (c.flags & kSkip) != 0) return;
  const Argument& a = w.args[c.arg];
  // A pointer is only followed when the argument was fetched as one.
  const void* ptr = w.types[c.arg] == kPointer ? a.p : nullptr;
  switch (c.letter) {
    case 's':
      PutString(out, static_cast<const char*>(ptr), c, false);
      break;
    case 't':
      PutString(out, static_cast<const char*>(ptr), c, true);
      break;
    case 'c': {
      char b = static_cast<char>(a.u);
      out.Put(&b, 1, true);
      break;
    }
    case 'f':
      PutFloat(out, c, a.d);
      break;
    case 'g':
      PutGuid(out, static_cast<const _tagGuid*>(ptr));
      break;
    case 'h':
      PutHandle(out, c, a.u);
      break;
    case 'a':
      PutAddress(out, ptr);
      break;
    case 'e':
      PutStatus(out, c, a.u);
      break;
    case 'p':
      PutNumber(out, c, reinterpret_cast<uintptr_t>(a.p));
      break;
    default:
      PutNumber(out, c, a.u);
      break;
  }
}

uint32_t Format(Emitter& out, const char* format, va_list args) {
  Work w;
  Parse(w, format != nullptr ? format : "");
  va_list ap;
  // Reading from a copy leaves the caller's list where it was.
  va_copy(ap, args);
  Fetch(w, &ap);
  va_end(ap);
  for (uint32_t i = 0; i < w.segmentCount; ++i) {
    const Segment& s = w.segments[i];
    PutLiteral(out, s.literal, s.literalBytes);
    PutConversion(out, w, s.conversion);
  }
  // The size needed with the terminator, whether or not the text was cut; a result above the
  // buffer size tells the caller it was.
  return out.total + 1;
}

uint32_t FormatInto(char* buffer, uint32_t size, bool bounded, const char* format, va_list args) {
  // For a bounded size of 0 the subtraction wraps, but the branch below resets the limit before
  // anything is written.
  Emitter out{buffer, bounded ? size - 1 : UINT32_MAX, 0, 0, false, nullptr};
  // A null buffer or a size of 0 makes this a measuring pass: the arguments are formatted and
  // counted, and no byte is stored.
  if (buffer == nullptr || (bounded && size == 0)) {
    out.limit = 0;
    out.full = true;
    uint32_t needed = Format(out, format, args);
    return needed;
  }
  buffer[0] = '\0';
  uint32_t needed = Format(out, format, args);
  // written is at most size - 1 when bounded, so the terminator fits. "hello" into 4 bytes gives
  // "hel" and returns 6.
  buffer[out.written] = '\0';
  return needed;
}

}  // namespace

SVCAPI uint32_t Txtvsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
  return FormatInto(buffer, size, true, format, args);
}

SVCAPI uint32_t Txtsnprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t n = FormatInto(buffer, size, true, format, args);
  va_end(args);
  return n;
}

// No limit applies, so the buffer must hold the whole text and its terminator; a null buffer only
// measures.
SVCAPI uint32_t Txtvsprintf(char* buffer, const char* format, va_list args) {
  return FormatInto(buffer, 0, false, format, args);
}

SVCAPI uint32_t Txtsprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t n = FormatInto(buffer, 0, false, format, args);
  va_end(args);
  return n;
}

SVCAPI uint32_t Txtprintf(const char* format, ...) {
  // With the stream set, limit is not consulted. The result still counts a terminator that is not
  // printed: "hi" returns 3.
  Emitter out{nullptr, 0, 0, 0, false, stdout};
  va_list args;
  va_start(args, format);
  uint32_t n = Format(out, format, args);
  va_end(args);
  return n;
}
