// The text type of the class layer: UTF-8 in the byte string of the base,
// with every length, index and count of its own members in characters.
// Two caches sit beside the text: the character count and a UTF-16 copy
// for Windows calls. Every member that changes the text resets both
// (ResetCache); byte-level members of the std::string base do not, so a
// caller that changes the bytes through the base calls ResetCache itself.
//
// Indices are character indices from 0. NONE as a count means "to the end"
// or "all"; as a result it means "none". Members that throw TQ::YError:
// At and the pattern form of Replace (level 400, code 36 for an index that
// is not a character of the text), the UTF-16 view (12019 for UTF-8 that
// cannot become UTF-16, 3 without a string cast manager), MakeUpper, ExpandMacros, Format and
// UrlEncode (allocation failures). Every other member answers an index at or beyond the length with
// NONE, an empty string or no change.
//
// Not locked: a string must not change on one thread while another reads
// it, and GetLength and the UTF-16 view write the caches. Copies are
// independent, except that they share the immutable UTF-16 copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TQ {

class YString : public std::string {
 public:
  static constexpr uint32_t NONE = 0xFFFFFFFFu;

  YString();
  // Null gives the empty string.
  YString(const char* text);
  // Converts UTF-16; null or text that is not UTF-16 gives the empty string.
  YString(const char16_t* text);
  YString(std::string&& text);
  // Copies the text and both caches (the UTF-16 copy is shared).
  YString(const YString& other);
  // Takes over the text; caches reset.
  YString(YString&& other) noexcept;
  virtual ~YString();

  YString& operator=(const YString& other);
  YString& operator=(YString&& other) noexcept;
  // Null leaves the text unchanged (the caches are reset all the same).
  YString& operator=(const char* text);
  // Null or text that is not UTF-16 leaves the text unchanged.
  YString& operator=(const char16_t* text);
  void Clear();

  // Releases the UTF-16 copy and forgets the character count.
  void ResetCache();

  // The terminated UTF-8 text, valid until the next change.
  operator const char*() const { return c_str(); }
  // The terminated UTF-16 text, made once through the string cast manager
  // and kept until the text changes. Throws TQ::YError: 12019, or 3 when
  // the process has no string cast manager.
  operator const char16_t*() const;
  // Address of the byte at a byte index; not checked.
  char* operator[](uint32_t byteIndex) { return &std::string::operator[](byteIndex); }
  const char* operator[](uint32_t byteIndex) const { return &std::string::operator[](byteIndex); }
  // Address of the first byte of character number index; throws TQ::YError
  // (400, 36) when index is not a character of the text.
  const char* At(uint32_t index) const;

  uint32_t GetLength() const;
  // NONE when index is at or beyond the length.
  uint32_t GetByteOffset(uint32_t index) const;
  // Character index of a pointer to a character of the text; NONE for the
  // terminator or a pointer that is not at a character start.
  uint32_t GetCharIndex(const char* pointer) const;

  // Utf8cmp of the two texts; null compares as the empty text.
  bool operator!=(const char* other) const;
  // An empty other string always matches. Case-insensitive folds ASCII only.
  bool StartsWith(const YString& other, bool caseSensitive = true) const;
  // Index of the first occurrence at or after start; NONE when absent or
  // when start is not a character of the text.
  uint32_t Find(const char* pattern, uint32_t start = 0, bool caseSensitive = true) const;
  // Index of the first one-byte character equal to value at or after start.
  uint32_t Find(char value, uint32_t start = 0, bool caseSensitive = true) const;

  // Null appends nothing.
  YString& operator+=(const char* text);
  YString& operator+=(const YString& other);
  YString& Append(const char* text);
  // Appends at most count whole characters; returns how many were appended.
  uint32_t Append(const char* text, uint32_t count);
  // Keeps the first count characters.
  YString& Truncate(uint32_t count);
  // Remove every trailing (leading) byte equal to value.
  YString& TrimRight(char value);
  YString& TrimLeft(char value);
  // Replaces at most max occurrences (NONE: all) from the start index; a
  // replacement is never searched again. Returns the number replaced. Empty
  // text or an empty pattern gives 0; a start that is not a character of a
  // non-empty text throws TQ::YError (400, 36).
  uint32_t Replace(const char* pattern, const char* replacement, uint32_t start = 0,
                   uint32_t max = NONE, bool caseSensitive = true);
  // The same over one-byte characters, overwritten in place; a start beyond
  // the text replaces nothing.
  uint32_t Replace(char value, char replacement, uint32_t start = 0, uint32_t max = NONE,
                   bool caseSensitive = true);
  // ASCII letters to upper case.
  YString& MakeUpper();
  // Expands $name$ macros in a work buffer of bufferSize bytes (0: byte
  // length + 128); macros that cannot be expanded stay as written.
  YString& ExpandMacros(uint32_t bufferSize = 0);
  // The library's own formatter (sup/text/formatter.h), not printf.
  YString& Format(const char* format, ...);
  // Every one-byte character that occurs in characters becomes "%" and two
  // digits of its value, high first; the digit values 10 to 15 are written
  // as the characters with codes 64 to 69 ("@" to "E"), which the names of
  // stored file indexes keep. Every other character is copied. Allocation
  // failures throw.
  YString& UrlEncode(const YString& characters);

  // The first count characters (the whole text when count >= length).
  YString Left(uint32_t count) const;
  // The last count characters (the whole text when count > length).
  YString Right(uint32_t count) const;
  // count characters from index (NONE or past the end: to the end); empty
  // when index is at or beyond the length.
  YString Mid(uint32_t index, uint32_t count = NONE) const;
  // (before, after) the first occurrence of separator; without one (whole
  // text, empty); an empty separator gives (empty, whole text).
  std::pair<YString, YString> Split(const YString& separator, bool caseSensitive = true) const;
  // (before, after) the first one-byte character equal to either separator.
  // With escape, a backslash makes the next occurrence of the first
  // separator not count; the backslash stays in the text.
  std::pair<YString, YString> Split(char first, char second, bool caseSensitive = true,
                                    bool escape = false) const;
  // The text from position to the next delimiter; position moves past it,
  // or becomes NONE when no delimiter follows or it was the last character.
  YString NextToken(char delimiter, uint32_t& position, bool caseSensitive = true) const;
  // Token number (from 0); empty when there are fewer tokens.
  YString GetToken(char delimiter, uint32_t number, bool caseSensitive = true) const;
  // Every non-empty token, in order.
  std::vector<YString> Tokenize(char delimiter, bool caseSensitive = true) const;

 private:
  mutable std::shared_ptr<char16_t> m_utf16;
  mutable int32_t m_length = -1;
};

YString operator+(YString&& left, const YString& right);
YString operator+(YString&& left, YString&& right);
YString operator+(YString&& left, const char* right);
YString operator+(const char* left, YString&& right);
YString operator+(const char* left, const YString& right);
YString operator+(const YString& left, const char* right);
// Without it, two named strings would match both C-string forms at once.
YString operator+(const YString& left, const YString& right);

}  // namespace TQ
