// Numbers to text and back over the standard string streams, a double with
// a fixed number of decimals, a type's log prefix and path separators.
//
// Failures throw TQ::YError at level 24 (SUP_EXC) with code 176 (text is
// not a number) after tracing the summary.
#pragma once

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <type_traits>
#include <typeinfo>

#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// Raise 176 for the named conversion; the text, when given, is attached.
[[noreturn]] void PrvRaiseNotANumber(uint32_t line, const char* function, const char* text);

// Character types would print and read as characters: widen them first.
template <typename T>
constexpr bool kIsNumberText = std::is_same<T, bool>::value ||
                               (std::is_arithmetic<T>::value && sizeof(T) > 1);

// Decimal, or with hexadecimal "0x" and lower-case digits zero-filled to
// sizeof(T) + 3 digits. bool prints 0 or 1.
template <typename T>
YString NumberToString(T value, bool hexadecimal = false) {
  static_assert(kIsNumberText<T>, "not a number type");
  std::ostringstream out;
  if (hexadecimal) out << "0x" << std::hex << std::setfill('0') << std::setw(sizeof(T) + 3);
  out << value;
  if (!out) PrvRaiseNotANumber(__LINE__, "TQ::YUtil::NumberToString", nullptr);
  return YString(out.str());
}

// Leading white space skipped, reading stops at the first character that
// cannot continue the number, trailing text ignored. A leading "0x" or "0X"
// reads hexadecimal; so does the flag without the prefix.
template <typename T>
T StringToNumber(const YString& text, bool hexadecimal = false) {
  static_assert(kIsNumberText<T>, "not a number type");
  std::istringstream in(text);
  if (text.size() >= 2 && text.c_str()[0] == '0' && (text.c_str()[1] | 0x20) == 'x') {
    in.ignore(2);
    in >> std::hex;
  } else if (hexadecimal) {
    in >> std::hex;
  }
  T value{};
  in >> value;
  if (in.fail()) PrvRaiseNotANumber(__LINE__, "TQ::YUtil::StringToNumber", text.c_str());
  return value;
}

// "true" / "false" in any ASCII case at the start of the text, else 0 or 1.
template <>
bool StringToNumber<bool>(const YString& text, bool hexadecimal);

// 15 significant digits, cut (not rounded) after decimals digits behind the
// point; a text without a point is returned whole.
YString DoubleToString(double value, uint32_t decimals);

// The type's name without "TQ::", cut at the first blank, with ":" after
// it: the prefix of a class's trace lines.
YString GetClassNameFromTypeInfo(const std::type_info& type);

// Every '/' replaced by '\'.
YString ConvertToOsPathSep(const YString& path);

// Whether c is the first byte of separator (false for a null separator).
bool IsPathSep(char c, const char* separator);

}  // namespace YUtil
}  // namespace TQ
