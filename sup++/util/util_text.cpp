/*
 * Transforms short texts on a copy, leaving the caller's string as it was.
 */
#include "sup++/util/util_text.h"

#include <string>

namespace TQ {
namespace YUtil {

YString Quotify(const YString& text) {
  if (text.empty()) return text;
  std::string quoted = text;
  if (quoted.front() != '"') quoted.insert(quoted.begin(), '"');
  // Tested after the front quote is in place, so abc first becomes "abc and then gains its closing
  // quote.
  if (quoted.back() != '"') quoted += '"';
  return YString(std::move(quoted));
}

YString SanitizeXmlString(const YString& text) {
  static const char* const kPunctuation[] = {":", "{", "}", ".", "-", " "};
  static const char* const kDigits[] = {"Zero", "One", "Two",   "Three", "Four",
                                        "Five", "Six", "Seven", "Eight", "Nine"};
  YString result(text);
  for (const char* mark : kPunctuation) result.Replace(mark, "_");
  // The names contain none of the marks or digits, so the order of replacement does not matter:
  // "1.2" becomes "One_Two".
  for (char digit = '0'; digit <= '9'; ++digit)
    result.Replace(std::string(1, digit).c_str(), kDigits[digit - '0']);
  return result;
}

}  // namespace YUtil
}  // namespace TQ
