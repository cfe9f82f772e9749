/*
 * Completes the double quotes around a text: a" becomes "a", and a lone " stays as it is.
 */
#include "sup++/util_quotify_least.h"

#include <string>

namespace TQ {
namespace YUtil {

YString Quotify(const YString& text) {
  // front() and back() need at least one character.
  if (text.empty()) return text;
  std::string quoted = text;
  if (quoted.front() != '"') quoted.insert(quoted.begin(), '"');
  if (quoted.back() != '"') quoted += '"';
  return YString(quoted.c_str());
}

}  // namespace YUtil
}  // namespace TQ
