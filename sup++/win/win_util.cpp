/*
 * Collects Windows helpers for privileges, text encodings, file times and above all paths. The
 * volume functions build on one another: IsPathVolume asks RemoveVolumeFromPath, which cuts off
 * what GetVolumeFromPath recognises, and that consults the global object for registered snapshot
 * devices. An unrecognised volume therefore throws through all three, while a macro that expands
 * too far is given back unexpanded.
 */
#include "sup++/win/win_util.h"

#include <strings.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/short_names.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/winext/win_ext_process.h"

namespace TQ {
namespace YWinUtil {

namespace {

const char kSource[] = "sup++\\win\\YWinUtil";
const char kVolumePrefix[] = "\\\\?\\Volume";
const char kDevicePrefix[] = "\\\\?\\GlobalRoot\\Device\\HarddiskVolume";
const char kLongPrefix[] = "\\\\?\\";
constexpr size_t kEnvironmentChars = 260;
constexpr size_t kShortPathUnits = 260;
constexpr uint32_t kInsufficientBuffer = 122;  // the Win32 error of a short buffer
constexpr uint32_t kFullAccess = 0xF003F;

bool HasPrefix(const std::string& text, const char* prefix) {
  const size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// The registered snapshot device path the path lies on, if any.
bool OnSnapshot(const YString& path, YString* snapshot) {
  YGlobal* global = SvcGetGlobal();
  return global && global->ParseSnapshotVolume(path, *snapshot);
}

// UTF-16 units of UTF-8 text: one a character, two beyond the BMP.
size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  // Continuation bytes (10xxxxxx) add nothing, other bytes one, and a lead byte from F0 up one
  // more: C3 A9 counts 1, a four-byte character 2.
  for (unsigned char c : text) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return units;
}

}  // namespace

void AdjustPrivileges() {
  for (const char16_t* name : {u"SeBackupPrivilege", u"SeRestorePrivilege", u"SeSecurityPrivilege",
                               u"SeTakeOwnershipPrivilege", u"SeCreateSymbolicLinkPrivilege"})
    SvcExtAdjustPrivilege(name, SE_PRIVILEGE_ENABLED);
}

// Text is valid when it survives the trip to UTF-16 and back unchanged; null is not valid.
bool IsValidEncoding(const char* text) {
  if (!text) return false;
  const size_t bytes = std::char_traits<char>::length(text) + 1;
  // UTF-16 never needs more units than UTF-8 has bytes, so the byte count with its terminator is
  // enough. The final comparison includes the terminator, so a shortened result does not pass.
  std::vector<char16_t> wide(bytes);
  if (!Utf8ToUtf16(wide.data(), text, uint32_t(wide.size()))) return false;
  std::vector<char> back(bytes);
  if (!Utf16ToUtf8(back.data(), wide.data(), uint32_t(back.size()))) return false;
  return std::char_traits<char>::compare(back.data(), text, bytes) == 0;
}

bool IsValidEncoding(const char16_t* text) {
  if (!text) return false;
  const size_t units = std::char_traits<char16_t>::length(text) + 1;
  std::vector<char> narrow(3 * units);  // at most three bytes a unit
  if (!Utf16ToUtf8(narrow.data(), text, uint32_t(narrow.size()))) return false;
  std::vector<char16_t> back(units);
  if (!Utf8ToUtf16(back.data(), narrow.data(), uint32_t(back.size()))) return false;
  return std::char_traits<char16_t>::compare(back.data(), text, units) == 0;
}

FILETIME ConvertUnixTimetoWindowsFileTime(int64_t seconds) {
  // 11644473600 is the number of seconds from 1601 to 1970, and a tick is 100 ns. Zero seconds
  // gives 116444736000000000 ticks, split into 0x019DB1DE (high) and 0xD53E8000 (low).
  const uint64_t ticks = uint64_t(seconds + 11644473600LL) * 10000000ULL;
  return FILETIME{uint32_t(ticks), uint32_t(ticks >> 32)};
}

YString BSTR2WString(const char16_t* text) {
  if (!text) return YString();
  std::vector<char> narrow(3 * std::char_traits<char16_t>::length(text) + 1);
  Utf16ToUtf8(narrow.data(), text, uint32_t(narrow.size()));
  return YString(narrow.data());
}

// Any processor name but these two gives empty text, which callers have to expect.
YString GetWindowsOsProc() {
  const char* processor = SvcGetGlobalDataEx()->processorArch;
  if (strcasecmp(processor, "x86") == 0) return YString("x86");
  if (strcasecmp(processor, "x86_64") == 0) return YString("amd64");
  return YString();
}

bool IsActiveDirectoryRestoreMode() {
  try {
    YRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, YString("SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Option"), 0,
             kFullAccess);
    // Either of the two low bits is enough: 1, 2 and 3 give true, 4 gives false. A YError from
    // opening or reading counts as not being in this mode.
    return (key.GetValueDWORD(YString("OptionValue")) & 3) != 0;
  } catch (const YError&) {
    return false;
  }
}

// A trailing separator is removed just for the query. A short form of 259 units is returned; from
// 260 the caller gets the path exactly as passed in.
YString Shortify(const YString& path) {
  std::string shortPath;
  const uint32_t error =
      platform::ShortPathName(YUtil::RemovePathSep(path, YString("\\")).c_str(), &shortPath);
  if (error != ERROR_SUCCESS)
    YRaise(CRITICAL, error, YERROR_KIND_WIN32, __LINE__, kSource, "TQ::YWinUtil::Shortify");
  // Windows would only report the size the short form needs.
  if (Utf16Units(shortPath) >= kShortPathUnits) return path;
  return YString(std::move(shortPath));
}

YString GetSymbolicLinkTarget(const YString& path) {
  // The attribute marks all reparse points, mount points included, so this check refuses plain
  // files and directories and leaves the rest to the handle call.
  if (!(YFileUtil::GetFileAttributesW(path) & FILE_ATTRIBUTE_REPARSE_POINT))
    YRaise(SUP_EXC, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YWinUtil::GetSymbolicLinkTarget");
  const YWinHandle link(YFileUtil::OpenForStat(path, 0));
  return YFileUtil::GetSymbolicLinkTargetFromHandle(link);
}

YString ExpandEnvironmentMacros(const YString& text) {
  std::string out = platform::ExpandEnvironmentStrings(text);
  // The limit counts the terminator: 259 characters pass, 260 do not. The caller then gets the
  // macros back in place and no exception.
  if (Utf8len(out.c_str()) >= kEnvironmentChars) {
    Msg(CRITICAL, "Failed expanding macro '%s' Error: %u", text.c_str(), kInsufficientBuffer);
    return text;
  }
  return YString(std::move(out));
}

YString PrependLongPathPrefix(const YString& path) {
  // Paths that begin with two backslashes stay as they are, so the prefix is not added twice and
  // "\\server\share" keeps its form; "C:\a" becomes "\\?\C:\a".
  if (path.size() <= 1 || path.compare(0, 2, "\\\\") == 0) return path;
  return YString(kLongPrefix + path);
}

YString RemovePrependedLongPathPrefix(const YString& path) {
  std::string text = path;
  const size_t at = text.find(kLongPrefix);
  // The size less 1 leaves out the terminator, so four characters go.
  if (at != std::string::npos) text.erase(at, sizeof kLongPrefix - 1);
  return YString(std::move(text));
}

// The forms are tried in order: "C:\x" gives "C:", a volume GUID path ends at its brace, and
// "\\?\C:\x" gives "\\?\C:". Snapshots come before plain devices, because
// "HarddiskVolumeShadowCopy1" also begins with the device prefix and would be returned without
// setting the flag.
YString GetVolumeFromPath(const YString& path, bool* isSnapshot) {
  if (isSnapshot) *isSnapshot = false;
  const std::string& text = path;
  if (text.size() >= 2 && text[1] == ':') return YString(text.substr(0, 2));
  if (HasPrefix(text, kVolumePrefix)) {
    const size_t close = text.find('}');
    return YString((close == std::string::npos ? text : text.substr(0, close)) + "}");
  }
  if (text.size() > 5 && HasPrefix(text, kLongPrefix) && text[5] == ':')
    return YString(text.substr(0, 6));
  YString snapshot;
  if (OnSnapshot(path, &snapshot)) {
    if (isSnapshot) *isSnapshot = true;
    return snapshot;
  }
  if (HasPrefix(text, kDevicePrefix)) {
    // The search starts behind the prefix, whose own backslashes would otherwise end the volume
    // too early.
    const size_t end = text.find('\\', sizeof kDevicePrefix - 1);
    return YString(std::string(end == std::string::npos ? text : text.substr(0, end)));
  }
  Msg(CRITICAL, "Unrecognized volume path '%s'", path.c_str());
  YRaise(CRITICAL, SVC_UNRECOGNISED_VOLUME, 0, __LINE__, kSource,
         "TQ::YWinUtil::GetVolumeFromPath");
}

YString RemoveVolumeFromPath(const YString& path) {
  const std::string volume = GetVolumeFromPath(path, nullptr);
  const std::string& text = path;
  if (volume == text) return YString();
  // The backslash belongs to the part cut out: "C:\a\b" gives "a\b" and "C:\" gives empty text.
  // "C:a" does not contain "C:\" and comes back whole.
  const std::string part = volume + "\\";
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (strncasecmp(text.c_str() + at, part.c_str(), part.size()) == 0)
      return YString(text.substr(0, at) + text.substr(at + part.size()));
  }
  return path;
}

bool IsPathVolume(const YString& path) {
  std::string text = path;
  while (!text.empty() && text.back() == '\\') text.pop_back();
  // Exactly one backslash is put back, so "C:", "C:\" and "C:\\" all leave nothing and give true,
  // while "C:\a" leaves "a\". A path without a recognised volume throws instead of giving false.
  return RemoveVolumeFromPath(YString(text + "\\")).empty();
}

}  // namespace YWinUtil
}  // namespace TQ
