#include "sup++/util/path_util.h"

#include <string>

#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/win_util.h"
#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"

namespace TQ {
namespace YUtil {

namespace {

const char kSource[] = "sup++\\YUtil";
const YString kBackslash("\\");

// The first byte of the last UTF-8 character; 0 for an empty text.
char LastCharacter(const std::string& text) {
  size_t at = text.size();
  while (at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return text[at];
  }
  return 0;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

const char* ComponentEnd(const char* at) {
  while (*at && !IsSlash(*at)) ++at;
  return at;
}

}  // namespace

YString RemoveLeadingPathSep(const YString& path, const YString& sep) {
  YString result(path);
  if (!sep.empty()) result.TrimLeft(sep.c_str()[0]);
  return result;
}

YString RemovePathSep(const YString& path, const YString& sep) {
  YString result(path);
  if (!sep.empty() && !path.empty() && LastCharacter(path) == sep.c_str()[0])
    result.TrimRight(sep.c_str()[0]);
  return result;
}

YString RemoveTrailingSlash(const YString& path) {
  const char last = LastCharacter(path);
  YString result(path);
  if (last == '/' || last == '\\') result.TrimRight(last);
  return result;
}

YString AppendPathSep(const YString& path, const YString& sep) {
  if (path.empty()) return sep;
  if (!sep.empty() && LastCharacter(path) == sep.c_str()[0]) return path;
  return path + sep;
}

YString PrependPathSep(const YString& path, const YString& sep) {
  if (Utf8ncmp(path.c_str(), sep.c_str(), Utf8len(sep.c_str())) == 0) return path;
  return sep + path;
}

YString AppendPaths(const YString& first, const YString& second, const YString& sep) {
  YString result = RemovePathSep(first, sep);
  if (!sep.empty()) result.Append(std::string(1, sep.c_str()[0]).c_str());
  if (!sep.empty() && !second.empty() && second.c_str()[0] == sep.c_str()[0])
    result += RemoveLeadingPathSep(second, sep);
  else
    result += second;
  return result;
}

YString GetFileFromPath(const YString& path, const YString& sep) {
  if (sep.empty()) return path;
  const std::string& text = path;
  const size_t last = text.rfind(sep.c_str()[0]);
  if (last == std::string::npos) return path;
  return YString(text.substr(last + 1));
}

YString RemoveFileFromPath(const YString& path, const YString& sep) {
  std::string current = path;
  for (;;) {
    const YString file = GetFileFromPath(YString(current.c_str()), sep);
    if (file.empty()) break;
    current.erase(current.size() - file.size());
    if (file != ".") break;
    current = RemovePathSep(YString(current.c_str()), sep);
  }
  return YString(std::move(current));
}

std::list<YString> SplitAbsolutePath(const YString& path) {
  const YString root = AppendPathSep(YWinUtil::GetVolumeFromPath(path), kBackslash);
  const YString volume = RemovePathSep(root, kBackslash);
  std::list<YString> components;
  YString current = path;
  // Compared without trailing separators, so that "C:\\" gives no
  // component named after the volume.
  while (current.size() > root.size()) {
    const YString trimmed = RemovePathSep(current, kBackslash);
    if (trimmed.size() <= volume.size()) break;
    components.push_front(GetFileFromPath(trimmed, kBackslash));
    current = RemoveFileFromPath(trimmed, kBackslash);
  }
  components.push_front(YWinUtil::PrependLongPathPrefix(volume));
  return components;
}

std::list<YString> SplitRelativePath(const YString& path) {
  std::vector<YString> tokens = path.Tokenize('\\');
  return std::list<YString>(tokens.begin(), tokens.end());
}

std::list<YString> SplitPath(const YString& path) {
  try {
    return SplitAbsolutePath(path);
  } catch (const YError& error) {
    if (error.GetCcode() != SVC_UNRECOGNISED_VOLUME) throw;
  }
  return SplitRelativePath(path);
}

bool IsPathWithinPath(const YString& path, const YString& within) {
  // Walks both texts in place: the SQL function of the file index calls
  // this once per row.
  const char* p = path.c_str();
  const char* w = within.c_str();
  for (;;) {
    while (IsSlash(*w)) ++w;
    while (IsSlash(*p)) ++p;
    if (!*w) return true;
    if (!*p) return false;
    const char* wEnd = ComponentEnd(w);
    const char* pEnd = ComponentEnd(p);
    if (wEnd - w != pEnd - p || Utf8incmp(w, p, static_cast<uint32_t>(wEnd - w)) != 0) return false;
    w = wEnd;
    p = pEnd;
  }
}

YString GetPathMap(uint32_t index) {
  char directory[4096];
  const uint32_t status = SvcGetPathMap(index, sizeof directory, directory);
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::GetPathMap");
  return YString(directory);
}

void SetPathMap(uint32_t index, const YString& directory) {
  const uint32_t status = SvcSetPathMap(index, directory.c_str());
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::SetPathMap");
}

YString GetPathName(uint32_t index, const YString& path) {
  if (index == 0) return ExpandMacros(path);
  return AppendPathSep(GetPathMap(index), kBackslash) + ExpandMacros(path);
}

YString DotDotDot(uint32_t width, const YString& text) {
  YHeapPtr<char> buffer(text.c_str(), static_cast<uint32_t>(text.size() + 1),
                        "Sup++: Dot dot dot buffer");
  SvcDotDotDot(width, buffer[0u]);
  return YString(buffer[0u]);
}

}  // namespace YUtil
}  // namespace TQ
