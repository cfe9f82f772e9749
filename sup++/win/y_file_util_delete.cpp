// Deletes through TQ::YFileUtil: one entry, a tree, the matches of a
// pattern, and deletes and moves at the next boot.
#include <algorithm>
#include <functional>
#include <vector>

#include "platform/file_system.h"
#include "platform/pending_file_renames.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/y_file_enum.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {
namespace {

const YString kSep("\\");

// Whether path is one of links or lies below one of them.
bool BehindLink(const YString& path, const std::vector<YString>& links) {
  for (const YString& link : links)
    if (path.size() > link.size() && path.compare(0, link.size(), link) == 0 &&
        path.c_str()[link.size()] == '\\')
      return true;
  return false;
}

}  // namespace

void DeleteFileW(const YString& path) {
  if (!DoesFileExist(path)) return;
  YError remembered;
  bool failed = false;
  bool isFolder = false;
  const auto step = [&](const std::function<void()>& body) {
    try {
      body();
    } catch (const YError& error) {
      remembered = error;
      failed = true;
    }
  };
  step([&] { isFolder = (GetFileAttributesW(MakeSystemPath(path)) & FILE_ATTRIBUTE_DIRECTORY); });
  step([&] { TakeOwnershipAndGrantFullRights(path); });
  step([&] { SetAttributes(path, 0); });
  step([&] {
    const YString systemPath = MakeSystemPath(path);
    const uint32_t error = isFolder ? platform::Files()->RemoveDirectory(systemPath)
                                    : platform::Files()->DeleteFile(systemPath);
    RaiseWin32(SUP_EXC, error, false, __LINE__, "TQ::YFileUtil::DeleteFileW");
  });
  // An entry that is gone was deleted: an owner or attribute step that
  // failed on the way (FAT has no owners) does not undo that.
  if (!failed || !DoesFileExist(path)) return;
  ClassTrace(FILE_UTIL, "Failed to delete file ", path + " ", remembered);
  throw remembered;
}

void DeleteDirectory(const YString& path, bool recursive) {
  if (!DoesFileExist(path)) return;
  std::vector<YString> folders, links, files;
  {
    YFileEnum walk(path, YString("*"), recursive, true);
    while (walk.Enum()) {
      if (walk.IsMountPoint())
        links.push_back(walk.GetPath());
      else if (walk.IsFolder())
        folders.push_back(walk.GetPath());
      else
        files.push_back(walk.GetPath());
    }
  }
  // The walk enters links: what it found behind them is not ours to delete.
  for (const YString& file : files) {
    if (BehindLink(file, links)) continue;
    try {
      DeleteFileW(file);
    } catch (const YError&) {
    }
  }
  for (const YString& link : links)
    if (!BehindLink(link, links)) platform::Files()->RemoveDirectory(link);
  std::vector<YString> kept;
  for (const YString& folder : folders)
    if (!BehindLink(folder, links)) kept.push_back(folder);
  // Descending text order puts every folder before the one holding it.
  std::sort(kept.begin(), kept.end(),
            [](const YString& a, const YString& b) { return b.compare(a) < 0; });
  for (const YString& folder : kept) platform::Files()->RemoveDirectory(folder);
  platform::Files()->RemoveDirectory(path);
}

void DeletePattern(const YString& directory, const YString& pattern) {
  YFileEnum walk(directory, pattern, false, false);
  while (walk.Enum()) {
    try {
      DeleteFileW(walk.GetPath());
    } catch (const YError&) {
    }
  }
}

void DeleteFileAtReboot(const YString& path) {
  const uint32_t error = platform::MoveFileEx(
      MakeSystemPath(path), nullptr,
      platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_DELAY_UNTIL_REBOOT);
  RaiseWin32(CRITICAL, error, false, __LINE__, "TQ::YFileUtil::DeleteFileAtReboot");
}

void MoveFileAtReboot(const YString& existingPath, const YString& newPath) {
  const uint32_t error = platform::MoveFileEx(
      MakeSystemPath(existingPath), MakeSystemPath(newPath).c_str(),
      platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_DELAY_UNTIL_REBOOT);
  RaiseWin32(CRITICAL, error, false, __LINE__, "TQ::YFileUtil::MoveFileAtReboot");
}

}  // namespace YFileUtil
}  // namespace TQ
