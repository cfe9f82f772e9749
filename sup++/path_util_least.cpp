/*
 * Path helpers that work on the text alone, two cutting at the last separator byte and one
 * comparing component by component.
 */
#include "sup++/path_util_least.h"

#include <vector>

#include "sup++/number_string.h"
#include "sup/utf8_string.h"

namespace TQ {
namespace YUtil {

YString GetFileFromPath(const YString& path, const char* separator) {
  // Only the first byte of separator counts; null or empty text means a backslash.
  const char sep = separator && *separator ? *separator : '\\';
  const size_t last = path.find_last_of(sep);
  if (last == std::string::npos) return path;
  return YString(path.substr(last + 1));
}

YString RemoveFileFromPath(const YString& path, const char* separator) {
  const char sep = separator && *separator ? *separator : '\\';
  std::string result = path;
  // C:\dir\a\. first becomes C:\dir\a, and the second round cuts that to C:\dir\. A path that is
  // empty or ends with the separator is returned as it is.
  for (;;) {
    const size_t last = result.find_last_of(sep);
    const size_t start = last == std::string::npos ? 0 : last + 1;
    if (start == result.size()) break;
    const bool dot = result.compare(start, std::string::npos, ".") == 0;
    result.resize(start);
    if (!dot) break;
    while (!result.empty() && result.back() == sep) result.pop_back();
  }
  return YString(std::move(result));
}

bool IsPathWithinPath(const YString& path, const YString& within) {
  const std::vector<YString> components = ConvertToOsPathSep(path).Tokenize('\\');
  const std::vector<YString> root = ConvertToOsPathSep(within).Tokenize('\\');
  if (root.size() > components.size()) return false;
  // Whole components are compared, so C:\dat does not contain C:\data\x.
  for (size_t i = 0; i < root.size(); ++i) {
    if (Utf8icmp(root[i].c_str(), components[i].c_str()) != 0) return false;
  }
  return true;
}

}  // namespace YUtil
}  // namespace TQ
