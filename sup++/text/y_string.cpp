/*
 * Converts, searches, edits and splits UTF-8 text addressed by character index. Index-based
 * members turn an index into a byte offset through GetByteOffset, work on the bytes, and turn a
 * hit back into an index through GetCharIndex or a running count. Token members share ScanToken,
 * which carries a byte pointer from one token to the next. Edits change the base string directly
 * or build the result in a separate buffer, then drop both caches, since a stale count would give
 * wrong offsets in later calls. Character walks end at the first NUL of c_str(), while trimming,
 * UrlEncode and appending another string cover all size() bytes.
 */
#include "sup++/text/y_string.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/text/y_string_cast_manager.h"
#include "sup/config/macro_context.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/string_families.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YString";

// UTF-8 of a UTF-16 text (7 bytes a unit plus 7 always hold it): short
// texts convert on the stack, longer ones in a heap buffer so that no text
// can overflow a thread's stack. False for text that is not UTF-16.
bool ConvertUtf16(const char16_t* text, std::string* out) {
  // Computed in 64 bits so that the product cannot wrap before the range check. A text of 72 units
  // needs 72 * 7 + 7 = 511 bytes and stays on the stack; 73 units need 518 and go to the heap.
  const uint64_t capacity = uint64_t(Utf16len(text)) * 7 + 7;
  if (capacity > UINT32_MAX) return false;
  char stack[512];
  std::unique_ptr<char[]> heap;
  char* buffer = stack;
  if (capacity > sizeof(stack)) {
    heap.reset(new (std::nothrow) char[capacity]);
    if (!heap) return false;
    buffer = heap.get();
  }
  if (!Utf16ToUtf8(buffer, text, uint32_t(capacity))) return false;
  out->assign(buffer);
  return true;
}

// The casts keep bytes of 0x80 and above from reaching Utf8tolower as negative values where char
// is signed. Callers first check that the text's character is one byte long, so a byte inside a
// longer character is never compared.
bool SameByte(char a, char b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  return Utf8tolower(static_cast<unsigned char>(a)) == Utf8tolower(static_cast<unsigned char>(b));
}

// The token at p up to the next one-byte character equal to delimiter (or
// the end); p moves past that delimiter, or to the terminator when none
// follows or it was the last character. characters: the token's length.
YString ScanToken(const char*& p, char delimiter, bool caseSensitive, uint32_t* characters) {
  const char* from = p;
  const char* q = p;
  uint32_t n = 0;
  for (; *q; q = Utf8next(q), ++n) {
    if (Utf8chrsize(q) == 1 && SameByte(*q, delimiter, caseSensitive)) break;
  }
  *characters = n;
  // For "a,b" the first call returns "a" with length 1 and leaves p at "b"; the second returns "b"
  // and leaves p at the terminator. For "a," p is at the terminator after the first call, so
  // callers that test *p see no further token.
  p = *q ? q + 1 : q;
  return YString(std::string(from, size_t(q - from)));
}

}  // namespace

YString::YString() = default;

YString::YString(const char* text) {
  if (text) std::string::assign(text);
}

YString::YString(const char16_t* text) {
  if (text) ConvertUtf16(text, this);
}

YString::YString(std::string&& text) : std::string(std::move(text)) {}

YString::YString(const YString& other)
    : std::string(other), m_utf16(other.m_utf16), m_length(other.m_length) {}

// The new object's caches start from their member initialisers. The source's must be dropped
// because its text has been moved away and no longer matches them.
YString::YString(YString&& other) noexcept : std::string(std::move(other)) { other.ResetCache(); }

YString::~YString() = default;

// Unlike the copy constructor, assignment does not take over the other string's caches; they are
// rebuilt on demand.
YString& YString::operator=(const YString& other) {
  if (this != &other) std::string::assign(other);
  ResetCache();
  return *this;
}

YString& YString::operator=(YString&& other) noexcept {
  if (this != &other) {
    std::string::operator=(std::move(other));
    other.ResetCache();
  }
  ResetCache();
  return *this;
}

YString& YString::operator=(const char* text) {
  if (text) std::string::assign(text);
  ResetCache();
  return *this;
}

YString& YString::operator=(const char16_t* text) {
  // Converted into a separate string first: text may point into this object's own UTF-16 copy,
  // which ResetCache can release, and a failed conversion must not disturb the present text.
  std::string converted;
  if (text && ConvertUtf16(text, &converted)) std::string::operator=(std::move(converted));
  ResetCache();
  return *this;
}

void YString::Clear() {
  std::string::clear();
  ResetCache();
}

// -1 marks the length as not yet counted; 0 would be a valid count for an empty text.
void YString::ResetCache() {
  m_utf16.reset();
  m_length = -1;
}

// The pointer belongs to m_utf16, so it outlives a later ResetCache only if another string still
// shares the copy. The raise must not return, because the null manager would be used right after
// it.
YString::operator const char16_t*() const {
  if (!m_utf16) {
    YStringCastManager* manager = SvcGetStringCastManager();
    // Outside the library's start-up window there is no manager to ask.
    if (!manager) {
      YRaise(CRITICAL, SVC_NOT_INITIALISED, 0, __LINE__, kSource,
             "TQ::YString::operator const char16_t*");
    }
    m_utf16 = manager->Cast(*this);
  }
  return m_utf16.get();
}

const char* YString::At(uint32_t index) const {
  uint32_t offset = GetByteOffset(index);
  // YRaise throws here, so NONE is never added to the text pointer.
  if (offset == NONE) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YString::At");
  return c_str() + offset;
}

uint32_t YString::GetLength() const {
  if (m_length < 0) m_length = int32_t(Utf8len(c_str()));
  return uint32_t(m_length);
}

uint32_t YString::GetByteOffset(uint32_t index) const {
  // The length itself also gives NONE, not the terminator's offset. Left, Mid and Truncate rely on
  // this to read NONE as "reaches the end of the text".
  if (index >= GetLength()) return NONE;
  return uint32_t(Utf8index(c_str(), index) - c_str());
}

// Walks from the start and compares addresses at character starts only, so the cost grows with the
// distance to the pointer.
uint32_t YString::GetCharIndex(const char* pointer) const {
  uint32_t index = 0;
  for (const char* p = c_str(); *p; p = Utf8next(p), ++index) {
    if (p == pointer) return index;
  }
  return NONE;
}

bool YString::operator!=(const char* other) const {
  return Utf8cmp(c_str(), other ? other : "") != 0;
}

bool YString::StartsWith(const YString& other, bool caseSensitive) const {
  if (caseSensitive) return Utf8ncmp(c_str(), other.c_str(), other.GetLength()) == 0;
  // The other string's characters are exactly its bytes up to the end.
  return Utf8incmp(c_str(), other.c_str(), uint32_t(std::strlen(other.c_str()))) == 0;
}

uint32_t YString::Find(const char* pattern, uint32_t start, bool caseSensitive) const {
  // In an empty text even start 0 is no character, so the search gives NONE whatever the pattern.
  uint32_t offset = GetByteOffset(start);
  if (offset == NONE || !pattern) return NONE;
  const char* from = c_str() + offset;
  const char* found = caseSensitive ? Utf8str(from, pattern) : Utf8istr(from, pattern);
  return found ? GetCharIndex(found) : NONE;
}

uint32_t YString::Find(char value, uint32_t start, bool caseSensitive) const {
  uint32_t offset = GetByteOffset(start);
  if (offset == NONE) return NONE;
  // Counts along with the walk, so a hit needs no second pass through GetCharIndex.
  uint32_t index = start;
  for (const char* p = c_str() + offset; *p; p = Utf8next(p), ++index) {
    if (Utf8chrsize(p) == 1 && SameByte(*p, value, caseSensitive)) return index;
  }
  return NONE;
}

YString& YString::operator+=(const char* text) { return Append(text); }

YString& YString::operator+=(const YString& other) {
  std::string::append(other);
  ResetCache();
  return *this;
}

YString& YString::Append(const char* text) {
  if (text) std::string::append(text);
  ResetCache();
  return *this;
}

uint32_t YString::Append(const char* text, uint32_t count) {
  if (!text) return 0;
  uint32_t appended = 0;
  const char* end = text;
  // Stops only at character boundaries, so no character is split: with count 2, a two-byte and a
  // three-byte character add 5 bytes and return 2.
  for (; *end && appended < count; end = Utf8next(end)) ++appended;
  std::string::append(text, size_t(end - text));
  ResetCache();
  return appended;
}

YString& YString::Truncate(uint32_t count) {
  // The offset of character number count is also the byte size of the characters before it. A
  // count at or beyond the length gives NONE and leaves text and caches alone.
  uint32_t offset = GetByteOffset(count);
  if (offset != NONE) {
    std::string::resize(offset);
    ResetCache();
  }
  return *this;
}

// Comparing bytes is enough for an ASCII value, because UTF-8 uses no byte below 0x80 inside a
// longer character.
YString& YString::TrimRight(char value) {
  size_t keep = size();
  while (keep > 0 && std::string::operator[](keep - 1) == value) --keep;
  std::string::resize(keep);
  ResetCache();
  return *this;
}

YString& YString::TrimLeft(char value) {
  size_t skip = 0;
  while (skip < size() && std::string::operator[](skip) == value) ++skip;
  std::string::erase(0, skip);
  ResetCache();
  return *this;
}

uint32_t YString::Replace(const char* pattern, const char* replacement, uint32_t start,
                          uint32_t max, bool caseSensitive) {
  // Must come before the start check: in an empty text start 0 is no character and would raise
  // instead of returning 0.
  if (empty() || !pattern || !*pattern) return 0;
  uint32_t offset = GetByteOffset(start);
  if (offset == NONE) {
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YString::Replace");
  }
  const size_t patternBytes = std::strlen(pattern);
  const char* with = replacement ? replacement : "";
  const size_t withBytes = std::strlen(with);
  uint32_t count = 0;
  size_t position = offset;
  while (count < max) {
    // Taken afresh from c_str() in each round, because the replacement may have moved the buffer;
    // only the byte position carries over. Replacing "a" by "aa" in "aaa" moves position through
    // 0, 2, 4 and 6 and ends with count 3 and six letters.
    const char* from = c_str() + position;
    const char* found = caseSensitive ? Utf8str(from, pattern) : Utf8istr(from, pattern);
    if (!found) break;
    size_t at = size_t(found - c_str());
    std::string::replace(at, patternBytes, with, withBytes);
    ++count;
    // The inserted text is never searched again.
    position = at + withBytes;
  }
  ResetCache();
  return count;
}

uint32_t YString::Replace(char value, char replacement, uint32_t start, uint32_t max,
                          bool caseSensitive) {
  uint32_t offset = GetByteOffset(start);
  if (offset == NONE) return 0;
  uint32_t count = 0;
  // One byte overwrites one byte, so the size and the pointer stay valid throughout the walk.
  for (char* p = &std::string::operator[](offset); *p && count < max; p = Utf8next(p)) {
    if (Utf8chrsize(p) == 1 && SameByte(*p, value, caseSensitive)) {
      *p = replacement;
      ++count;
    }
  }
  ResetCache();
  return count;
}

YString& YString::MakeUpper() {
  // Upper-casing runs on a duplicate, which is copied back and then released with Utf8free, the
  // counterpart of Rel_Utf8dup.
  char* copy = Rel_Utf8dup(c_str());
  if (!copy) {
    YRaise(CRITICAL, SVC_OUT_OF_MEMORY, 0, __LINE__, kSource, "TQ::YString::MakeUpper");
  }
  Utf8upr(copy);
  std::string::assign(copy);
  Utf8free(copy);
  ResetCache();
  return *this;
}

YString& YString::ExpandMacros(uint32_t bufferSize) {
  // The default leaves 128 bytes beyond the text for the terminator and for macros that expand to
  // something longer than their names.
  uint32_t size = bufferSize ? bufferSize : uint32_t(std::strlen(c_str())) + 128;
  YHeapPtr<char> work(size, "Sup++: YString expand buffer", 0);
  Utf8ncpy(work, c_str(), size);
  // Macros that cannot be expanded stay as written; the status adds nothing.
  SvcExpandString(size, work);
  std::string::assign(static_cast<const char*>(work));
  ResetCache();
  return *this;
}

YString& YString::UrlEncode(const YString& characters) {
  // Each byte becomes at most three; counting bytes, not characters, keeps
  // texts of four-byte characters inside the buffer.
  const size_t length = size();
  YHeapPtr<char> work(uint32_t(length * 3 + 1), "URL Encoded String Buffer", 0);
  char* out = work;
  // Digit 9 gives 48 + 9 = 57, "9"; digit 15 gives 54 + 15 = 69, "E". A "/" (0x2F) listed in
  // characters therefore becomes "%2E". Stored names depend on this mapping.
  const auto digit = [](unsigned value) { return char(value < 10 ? 48 + value : 54 + value); };
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(std::string::operator[](i));
    // Bytes of multi-byte characters are 0x80 or above and pass through unchanged, even when
    // characters contains the same bytes.
    if (byte < 0x80 && std::memchr(characters.data(), byte, characters.size())) {
      *out++ = '%';
      *out++ = digit(byte >> 4);
      *out++ = digit(byte & 0xF);
    } else {
      *out++ = char(byte);
    }
  }
  *out = 0;
  // The explicit length keeps embedded NULs, at which an assign from the bare pointer would stop.
  std::string::assign(static_cast<const char*>(work), size_t(out - static_cast<char*>(work)));
  ResetCache();
  return *this;
}

YString& YString::Format(const char* format, ...) {
  YHeapPtr<char> work(128, "Sup++: YString format buffer", 0);
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting pass uses up args, so a second pass into a larger buffer needs its own
  // copy, taken beforehand. The text is assigned only after both passes, so arguments may point
  // into this string.
  va_copy(again, args);
  uint32_t needed = Txtvsnprintf(work, 128, format, args);
  va_end(args);
  if (needed > 128) {
    uint32_t size = needed + work.Size(true);
    work.Resize(size, false);
    Txtvsnprintf(work, size, format, again);
  }
  va_end(again);
  std::string::assign(static_cast<const char*>(work));
  ResetCache();
  return *this;
}

YString YString::Left(uint32_t count) const {
  uint32_t offset = GetByteOffset(count);
  if (offset == NONE) return *this;
  return YString(std::string(c_str(), offset));
}

YString YString::Right(uint32_t count) const {
  uint32_t length = GetLength();
  if (count > length) return *this;
  // Needed because length - 0 is no character index: GetByteOffset would give NONE, which must not
  // be added to the pointer.
  if (count == 0) return YString();
  // For "abcde" and count 2 the copy starts at character 3 and gives "de".
  return YString(std::string(c_str() + GetByteOffset(length - count)));
}

YString YString::Mid(uint32_t index, uint32_t count) const {
  uint32_t from = GetByteOffset(index);
  if (from == NONE) return YString();
  uint32_t to = NONE;
  // The 64-bit sum keeps a large count from wrapping to a small index. Mid(1, 2) of "abcde" has 3
  // < 5, so it copies from character 1 up to character 3: "bc".
  if (count != NONE && uint64_t(index) + count < GetLength()) to = GetByteOffset(index + count);
  if (to == NONE) return YString(std::string(c_str() + from));
  return YString(std::string(c_str() + from, to - from));
}

std::pair<YString, YString> YString::Split(const YString& separator, bool caseSensitive) const {
  if (empty()) return {YString(), YString()};
  if (separator.empty()) return {YString(), *this};
  const char* found =
      caseSensitive ? Utf8str(c_str(), separator.c_str()) : Utf8istr(c_str(), separator.c_str());
  if (!found) return {*this, YString()};
  uint32_t i = GetCharIndex(found);
  // For "a::b" split at "::", i is 1, after is 3 and length is 4, so the parts are Left(1) = "a"
  // and Right(1) = "b".
  uint64_t after = uint64_t(i) + separator.GetLength();
  uint32_t length = GetLength();
  return {Left(i), after < length ? Right(uint32_t(length - after)) : YString()};
}

std::pair<YString, YString> YString::Split(char first, char second, bool caseSensitive,
                                           bool escape) const {
  if (empty()) return {YString(), YString()};
  // Set by a backslash and kept across other characters until a first separator uses it up; the
  // second separator ends the search even while armed. With first "=" and escape, "a\=b=c" skips
  // the "=" at index 2 and splits at 4 into "a\=b" and "c".
  bool armed = false;
  uint32_t index = 0;
  for (const char* p = c_str(); *p; p = Utf8next(p), ++index) {
    if (Utf8chrsize(p) != 1) continue;
    if (SameByte(*p, first, caseSensitive)) {
      if (!armed) break;
      armed = false;
    } else if (SameByte(*p, second, caseSensitive)) {
      break;
    } else if (escape && *p == '\\') {
      armed = true;
    }
  }
  uint32_t length = GetLength();
  // The walk reaches the length only when no separator counted.
  if (index >= length) return {*this, YString()};
  return {Left(index), Right(length - index - 1)};
}

YString YString::NextToken(char delimiter, uint32_t& position, bool caseSensitive) const {
  uint32_t offset = GetByteOffset(position);
  if (offset == NONE) {
    position = NONE;
    return YString();
  }
  const char* p = c_str() + offset;
  uint32_t characters = 0;
  YString token = ScanToken(p, delimiter, caseSensitive, &characters);
  // The token's characters plus one for the delimiter: in "ab,c" position goes from 0 to 3, then
  // to NONE.
  position = *p ? position + characters + 1 : NONE;
  return token;
}

// Tokens are walked by bytes here: restarting NextToken from a character
// index would walk the text from its start for every token.
YString YString::GetToken(char delimiter, uint32_t number, bool caseSensitive) const {
  if (empty()) return YString();
  const char* p = c_str();
  // Empty tokens count here, unlike in Tokenize: token 1 of "a,,b" is empty and token 2 is "b".
  for (uint32_t i = 0;; ++i) {
    uint32_t characters = 0;
    YString token = ScanToken(p, delimiter, caseSensitive, &characters);
    if (i == number) return token;
    if (!*p) return YString();
  }
}

std::vector<YString> YString::Tokenize(char delimiter, bool caseSensitive) const {
  std::vector<YString> tokens;
  const char* p = c_str();
  while (*p) {
    uint32_t characters = 0;
    YString token = ScanToken(p, delimiter, caseSensitive, &characters);
    // Adjacent, leading and trailing delimiters add nothing: ",a,,b," gives "a" and "b".
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

YString operator+(YString&& left, const YString& right) {
  left += right;
  // A named rvalue reference is an lvalue, so std::move makes it explicit that the result takes
  // over left's buffer.
  return std::move(left);
}

YString operator+(YString&& left, YString&& right) {
  left += right;
  return std::move(left);
}

YString operator+(YString&& left, const char* right) {
  left += right;
  return std::move(left);
}

YString operator+(const char* left, YString&& right) {
  if (left) right.insert(0, left);
  // insert is a member of the base and leaves the caches untouched, so they must be dropped here.
  right.ResetCache();
  return std::move(right);
}

YString operator+(const char* left, const YString& right) {
  YString result(left);
  result += right;
  return result;
}

YString operator+(const YString& left, const char* right) {
  YString result(left);
  result += right;
  return result;
}

YString operator+(const YString& left, const YString& right) {
  YString result(left);
  result += right;
  return result;
}

}  // namespace TQ
