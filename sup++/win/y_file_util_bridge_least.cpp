// Least forms of TQ::YFileUtil::NormalizePathCase and DoesFileExist for
// the file descriptors, until the file utilities are built.
#include "platform/file_system.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/file/file_util_least.h"

namespace TQ {
namespace YFileUtil {

namespace {

// The on-disk name of the entry a path names; false when it is not there.
bool OnDiskName(const YString& path, YString* name) {
  HANDLE search = nullptr;
  WIN32_FIND_DATAW data{};
  if (platform::Files()->FindFirst(path, &search, &data) != ERROR_SUCCESS) return false;
  *name = YString(data.cFileName);
  platform::Files()->FindClose(search);
  return true;
}

}  // namespace

YString NormalizePathCase(const YString& path) {
  YString root = YUtil::AppendPathSep(YWinUtil::GetVolumeFromPath(path), "\\");
  YString rest = path;
  YString out;
  for (;;) {
    if (rest == root) {
      if (!root.empty() && root.find(':') != std::string::npos) root.MakeUpper();
      return YUtil::RemovePathSep(root, "\\") + out;
    }
    rest = YUtil::RemovePathSep(rest, "\\");
    YString name = YUtil::GetFileFromPath(rest, "\\");
    if (name.find_first_of("*?") == std::string::npos && !OnDiskName(rest, &name)) return path;
    out = "\\" + name + out;
    const YString parent = YUtil::RemoveFileFromPath(rest, "\\");
    if (parent == rest) return path;  // nothing left to take off
    rest = parent;
  }
}

bool DoesFileExist(const YString& path) {
  return PrvFileUtilDoesFileExist(YWinUtil::PrependLongPathPrefix(path));
}

}  // namespace YFileUtil
}  // namespace TQ
