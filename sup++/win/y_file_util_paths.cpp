// Path forms of TQ::YFileUtil: the system form, long and short forms, the
// on-disk case, volume roots and final paths.
#include <utf8.h>

#include <cstring>
#include <memory>

#include "platform/file_system.h"
#include "platform/short_names.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_v6_api.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {

const char kFileUtilSource[] = "sup++\\win\\YFileUtil";

namespace {

const YString kSep("\\");
// The characters the long and final path buffers hold.
const uint32_t kPathBufferChars = 4096;

// The first entry a FindFirstFileW search of pattern reports; false with
// *error when there is none.
bool FindEntry(const YString& pattern, WIN32_FIND_DATAW* data, uint32_t* error) {
  HANDLE search = nullptr;
  *error = platform::Files()->FindFirst(pattern, &search, data);
  if (*error != ERROR_SUCCESS) return false;
  platform::Files()->FindClose(search);
  return true;
}

}  // namespace

YString FromUtf16(const char16_t* text, size_t units) {
  std::string out;
  utf8::utf16to8(text, text + units, std::back_inserter(out));
  return YString(std::move(out));
}

std::u16string ToUtf16(const YString& text) {
  std::u16string out;
  utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

void RaiseWin32(uint32_t level, uint32_t error, bool always, uint32_t line, const char* function,
                const char* info) {
  if (error == 0 && !always) return;
  if (info) YRaiseInfo(level, error, YERROR_KIND_WIN32, line, kFileUtilSource, function, info);
  YRaise(level, error, YERROR_KIND_WIN32, line, kFileUtilSource, function);
}

// Z: is the host root, where the agent's own files live: it is no drive of
// the machine being restored, so WinPE never maps it.
bool OnHostRoot(const YString& path) {
  const std::string& text = path;
  const size_t at = text.compare(0, 4, "\\\\?\\") == 0 ? 4 : 0;
  return text.size() >= at + 2 && (text[at] == 'Z' || text[at] == 'z') && text[at + 1] == ':';
}

YString MakeSystemPath(const YString& path) {
  YGlobal* global = SvcGetGlobal();
  if (!global) return path;
  YWinpeUtil& winpe = global->GetWinpeUtil();
  if (winpe.IsWinpeMode() && !OnHostRoot(path)) return winpe.MapWinpeRestorePath(path);
  return YWinUtil::PrependLongPathPrefix(path);
}

YString GetLongFilePath(const YString& path) {
  // The host answers at any length: no buffer to outgrow.
  std::string longPath;
  const uint32_t error = platform::LongPathName(path, &longPath);
  if (error != ERROR_SUCCESS)
    RaiseWin32(SUP_EXC, error, true, __LINE__, "TQ::YFileUtil::GetLongFilePath", path.c_str());
  return YString(std::move(longPath));
}

YString GetShortFilePath(const YString& path) {
  const YString systemPath = MakeSystemPath(YUtil::RemovePathSep(path, kSep));
  WIN32_FIND_DATAW data;
  uint32_t error = 0;
  if (!FindEntry(systemPath, &data, &error))
    RaiseWin32(CRITICAL, error, true, __LINE__, "TQ::YFileUtil::GetShortFilePath",
               systemPath.c_str());
  return FromUtf16(data.cAlternateFileName,
                   std::char_traits<char16_t>::length(data.cAlternateFileName));
}

YString NormalizePathCase(const YString& path) {
  const YString root = YUtil::AppendPathSep(YWinUtil::GetVolumeFromPath(path), kSep);
  YString rest = path;
  std::string out;
  for (;;) {
    if (rest == root) {
      YString top = root;
      if (!top.empty() && top.find(':') != std::string::npos) top.MakeUpper();
      out = YUtil::RemovePathSep(top, kSep) + out;
      if (ClassTraceOn(FILE_UTIL))
        Msg(FILE_UTIL, "Normalized case for path %s=>%s", path.c_str(), out.c_str());
      return YString(std::move(out));
    }
    rest = YUtil::RemovePathSep(rest, kSep);
    const YString name = YUtil::GetFileFromPath(rest, kSep);
    if (name.find_first_of("?*") != std::string::npos) {
      out = "\\" + name + out;
    } else {
      WIN32_FIND_DATAW data;
      uint32_t error = 0;
      if (!FindEntry(rest, &data, &error)) return path;
      out = "\\" + FromUtf16(data.cFileName, std::char_traits<char16_t>::length(data.cFileName)) +
            out;
    }
    const YString parent = YUtil::RemoveFileFromPath(rest, kSep);
    // A path that no longer shortens never reaches its root.
    if (parent == rest || parent.empty()) return path;
    rest = parent;
  }
}

bool IsPathVolume(const YString& path) {
  const YString given = YUtil::RemovePathSep(path, kSep) + "\\";
  const YString volume = YUtil::RemovePathSep(YWinUtil::GetVolumeFromPath(path), kSep) + "\\";
  return given == volume;
}

YString GetFinalPathNameByHandleW(HANDLE file, uint32_t flags) {
  YV6Api api;
  for (uint32_t chars = kPathBufferChars;;) {
    YHeapPtr<char16_t> buffer(chars * 2, "Final path name buffer");
    char16_t* text = buffer;
    const uint32_t length = api.GetFinalPathNameByHandleW(file, text, chars, flags);
    if (length == 0) {
      RaiseWin32(SUP_EXC, platform::GetLastError(), false, __LINE__,
                 "TQ::YFileUtil::GetFinalPathNameByHandleW");
      return YString();
    }
    // Too long for the buffer: Windows reports the size it needs.
    if (length < chars) return FromUtf16(text, length);
    chars = length + 1;
  }
}

}  // namespace YFileUtil
}  // namespace TQ
