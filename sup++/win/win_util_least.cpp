/*
 * Works on paths and macro text as strings: it finds the volume part by matching a drive letter or
 * one of three prefixes, and it puts a length limit on expanded environment text. The path tests
 * share the prefix constants, whose lengths come from sizeof less one for the terminator. The two
 * failures differ: an unknown volume form is traced and raised, while an overlong expansion is
 * traced and the input handed back.
 */
#include "sup++/win/win_util_least.h"

#include <strings.h>

#include <cctype>
#include <string>

#include "platform/machine.h"
#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "sup/core/global_object_least.h"
#include "sup/core/machine_info.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"

namespace TQ {
namespace YWinUtil {

namespace {

const char kSource[] = "sup++\\win\\YWinUtil";
const char kVolumePrefix[] = "\\\\?\\Volume{";
const char kDevicePrefix[] = "\\\\?\\GlobalRoot\\Device\\HarddiskVolume";
const char kLongPrefix[] = "\\\\?\\";
// Counts the terminating null, so 259 characters pass and 260 fail the >= test below.
constexpr size_t kEnvironmentChars = 260;
constexpr uint32_t kInsufficientBuffer = 122;  // the Win32 error of a short buffer

bool HasPrefix(const std::string& text, const char* prefix) {
  const size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// The size test comes first, so both characters exist before they are read. The cast matters
// because isalpha is undefined for negative char values, which UTF-8 bytes can be.
bool IsDrive(const std::string& text, size_t at) {
  return text.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(text[at])) &&
         text[at + 1] == ':';
}

}  // namespace

YString GetVolumeFromPath(const YString& path, bool* isVolumeName) {
  if (isVolumeName) *isVolumeName = false;
  const std::string& text = path;
  if (IsDrive(text, 0)) return YString(text.substr(0, 2));
  if (HasPrefix(text, kVolumePrefix)) {
    // The search starts just behind the "{". Without a "}" the code leaves this branch and ends at
    // the error below, since the other prefixes are tested only in else branches.
    const size_t close = text.find('}', sizeof kVolumePrefix - 1);
    if (close != std::string::npos) {
      if (isVolumeName) *isVolumeName = true;
      return YString(text.substr(0, close + 1));
    }
  } else if (HasPrefix(text, kDevicePrefix)) {
    size_t end = sizeof kDevicePrefix - 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // At least one digit is required: "...HarddiskVolume12\dir" is cut after "12", while a bare
    // "...HarddiskVolume" goes on to the error.
    if (end > sizeof kDevicePrefix - 1) return YString(text.substr(0, end));
  } else if (HasPrefix(text, kLongPrefix) && IsDrive(text, sizeof kLongPrefix - 1)) {
    // sizeof is 5 with the terminator, so 6 characters are kept: "\\?\C:\dir" gives "\\?\C:".
    return YString(text.substr(0, sizeof kLongPrefix + 1));
  }
  Msg(CRITICAL, "Unrecognized volume path '%s'", path.c_str());
  YRaise(CRITICAL, SVC_UNRECOGNISED_VOLUME, 0, __LINE__, kSource,
         "TQ::YWinUtil::GetVolumeFromPath");
}

YString PrependLongPathPrefix(const YString& path) {
  return YString(PrvPrependLongPathPrefix(path));
}

YString ExpandEnvironmentMacros(const YString& text) {
  std::string out = platform::ExpandEnvironmentStrings(text);
  if (Utf8len(out.c_str()) >= kEnvironmentChars) {
    Msg(CRITICAL, "Failed expanding macro '%s' Error: %u", text.c_str(), kInsufficientBuffer);
    return text;
  }
  return YString(std::move(out));
}

}  // namespace YWinUtil
}  // namespace TQ
