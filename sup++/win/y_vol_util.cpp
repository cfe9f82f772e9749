/*
 * Answers questions about paths and volumes by asking Windows, or the cluster service when the
 * path lies on a cluster shared volume. To name a volume, a path is first turned into the mount
 * path of its volume, and that mount path then into the GUID name; both steps ask the same source.
 * The way back, from a GUID name to a drive letter or folder, goes through the mount paths of a
 * YVolume. Failures are raised as YError, except where GetUniqueVolumeNameForPath settles for a
 * less exact answer.
 */
#include "sup++/win/y_vol_util.h"

#include <cctype>
#include <string>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/types.h"
#include "platform/volume_functions.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_disk.h"
#include "sup/winext/win_ext_volume.h"

namespace TQ {
namespace YVolUtil {
namespace {

const char kFile[] = "sup++\\win\\YVolUtil";
constexpr uint32_t kPathUnits = 260;
constexpr uint32_t kInsufficientBuffer = 122;  // a failure that left no error

// Without the process-global object (the library not started) there is no
// cluster to ask.
bool ClusterAvailable() {
  YGlobal* global = SvcGetGlobal();
  return global && global->GetClusterApi().LibraryLoaded() != 0;
}

// ClusterAvailable comes first because the second call uses the global object without testing it
// again.
bool OnSharedVolume(const YString& path) {
  return ClusterAvailable() && SvcGetGlobal()->GetClusterApi().ClusterIsPathOnSharedVolume(path);
}

// The volume path of a path: the cluster's answer on a shared volume, else
// Windows'. Throws (level, the Win32 error, Win32); a failure that leaves
// the last error 0 has failed too (122).
YString VolumePathName(const YString& path, bool shared, uint32_t level, const char* function) {
  char16_t buffer[kPathUnits] = {};
  // Clears an error left by an earlier call, so that a failure reports either its own code or 122.
  platform::SetLastError(0);
  const BOOL done =
      shared ? SvcGetGlobal()->GetClusterApi().ClusterGetVolumePathName(path, buffer, kPathUnits)
             : platform::GetVolumePathNameW(path, buffer, kPathUnits);
  if (!done) {
    const uint32_t error = platform::GetLastError();
    YRaise(level, error ? error : kInsufficientBuffer, YERROR_KIND_WIN32, __LINE__, kFile,
           function);
  }
  return YString(buffer);
}

YString VolumeNameOfMountPoint(const YString& mountPath, bool shared, const char* function) {
  char16_t buffer[kPathUnits] = {};
  platform::SetLastError(0);
  const BOOL done =
      shared ? SvcGetGlobal()->GetClusterApi().ClusterGetVolumeNameForVolumeMountPoint(
                   mountPath, buffer, kPathUnits)
             : platform::GetVolumeNameForVolumeMountPointW(mountPath, buffer, kPathUnits);
  if (!done) {
    const uint32_t error = platform::GetLastError();
    YRaise(SUP_EXC, error ? error : kInsufficientBuffer, YERROR_KIND_WIN32, __LINE__, kFile,
           function);
  }
  return YString(buffer);
}

// The version test is an equality and comes first, so on other versions PrepareCSV and ClearCSV do
// nothing and the cluster is not asked.
bool CsvApplies(const YString& path) { return SvcGetOSVersion() == 0x601 && OnSharedVolume(path); }

}  // namespace

bool IsPathDriveLetter(const YString& path) {
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t colon = upper.find(':');
  // A colon at position 0 has to be refused before colon - 1 serves as an index. For "c:\" the
  // colon is at 1, and the letter at 0 has become C.
  if (colon == std::string::npos || colon == 0) return false;
  if (upper[colon - 1] < 'A' || upper[colon - 1] > 'Z') return false;
  return YWinUtil::IsPathVolume(YString(std::move(upper)));
}

void BuildVolumeList(std::vector<YVolume>& out, uint32_t driveType) {
  char name[4096] = {};
  HANDLE search = nullptr;
  uint32_t status = SvcExtFindFirstVolume(sizeof name, name, &search);
  while (status == SVC_OK) {
    try {
      YVolume volume{YString(name)};
      if (driveType == 0xFFFFFFFFu || volume.GetDriveTypeW() == driveType) out.push_back(volume);
      status = SvcExtFindNextVolume(search, sizeof name, name);
    } catch (const YError& error) {
      // The error's code replaces the status and ends the loop, so the search handle is closed
      // before the failure is raised below. Volumes found until then stay in out.
      status = error.GetCcode();
    }
  }
  if (search) SvcExtFindVolumeClose(search);
  if (status != SVC_OK && status != SVC_NOT_FOUND)
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile, "TQ::YVolUtil::BuildVolumeList");
}

// The numbers are VDS volume types. Type 14 gives Unknown here; YVolume::GetVolumeTypeString
// answers it before asking.
YString GetVolumeTypeDescription(uint32_t type) {
  switch (type) {
    case 10:
      return "Simple";
    case 11:
      return "Spanned";
    case 12:
      return "Striped";
    case 13:
      return "Mirrored";
    default:
      return "Unknown";
  }
}

YString GetVolumePath(const YString& path) {
  const YString volumePath =
      VolumePathName(path, OnSharedVolume(path), CRITICAL, "TQ::YVolUtil::GetVolumePath");
  const YString trimmed = YUtil::RemovePathSep(path, "\\");
  if (!trimmed.empty() && trimmed == YUtil::RemovePathSep(volumePath, "\\")) {
    const YString volume = YUtil::RemovePathSep(YWinUtil::GetVolumeFromPath(path), "\\");
    if (!(trimmed == volume)) return GetVolumePath(YUtil::RemoveFileFromPath(trimmed, "\\"));
  }
  return volumePath;
}

uint32_t GetFirstVolumeDiskId(const YString& path) {
  uint32_t disk = 0;
  const uint32_t status = SvcExtGetDiskIndexByPath(path.c_str(), &disk);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::YVolUtil::GetFirstVolumeDiskId");
  return disk;
}

bool IsGuidPath(const YString& path) {
  const std::string& text = path;
  if (text.compare(0, 10, "\\\\?\\Volume") != 0) return false;
  const size_t open = text.find('{', 10);
  if (open == std::string::npos) return false;
  const size_t close = text.find('}', open);
  if (close == std::string::npos) return false;
  // YGuid gets the opening brace but not the closing one: with braces at 10 and 47 that is 37
  // characters. Text that yields a null GUID is refused.
  return !YGuid(YString(text.substr(open, close - open))).IsNull();
}

// The cluster call demands room for the volume path and name, which are then dropped. It returns
// its error code itself, so the last error is not consulted.
void PrepareCSV(const YString& path) {
  if (!CsvApplies(path)) return;
  char16_t volumePath[kPathUnits] = {}, volumeName[kPathUnits] = {};
  uint32_t pathLength = kPathUnits, nameLength = kPathUnits;
  const uint32_t error = SvcGetGlobal()->GetClusterApi().ClusterPrepareSharedVolumeForBackup(
      path, volumePath, &pathLength, volumeName, &nameLength);
  if (error)
    YRaise(CRITICAL, error, YERROR_KIND_WIN32, __LINE__, kFile, "TQ::YVolUtil::PrepareCSV");
}

void ClearCSV(const YString& path) {
  if (!CsvApplies(path)) return;
  const uint32_t error =
      SvcGetGlobal()->GetClusterApi().ClusterClearBackupStateForSharedVolume(path);
  if (error) YRaise(CRITICAL, error, YERROR_KIND_WIN32, __LINE__, kFile, "TQ::YVolUtil::ClearCSV");
}

YString GetMountPathDestination(const YString& mountPath) {
  char name[512] = {};
  const uint32_t status =
      SvcExtGetVolumeNameForVolumeMountPoint(mountPath.c_str(), sizeof name, name);
  if (status != SVC_OK) {
    // Built as an object instead of through YRaise, so that the same error can be traced and then
    // thrown.
    YError error(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kFile,
                 "TQ::YVolUtil::GetMountPathDestination", nullptr);
    ClassTrace(SOFTBUS, "SOFTBUS", "Failed to get volume name for mount path " + mountPath + " ",
               error);
    throw error;
  }
  return YString(name);
}

YString GetUniqueVolumeNameForPath(const YString& path) {
  YString work = path;
  if (!(path == YString("\\\\?\\GLOBALROOT\\Device\\CdRom0"))) {
    uint32_t attributes = INVALID_FILE_ATTRIBUTES;
    const uint32_t error = platform::Files()->GetAttributes(path.c_str(), &attributes);
    if (error != ERROR_SUCCESS || attributes == INVALID_FILE_ATTRIBUTES) {
      // A failed attribute query is fatal only if the drive type is 0 as well. Error 2 with drive
      // type 3 goes on with the path as given; with type 0 it raises 2, and invalid attributes
      // without an error raise ERROR_PATH_NOT_FOUND.
      if (platform::GetDriveTypeW(path) == 0u /* DRIVE_UNKNOWN */) {
        ClassTrace(CRITICAL, "CRITICAL", "Failed to get unique volume name for path " + path);
        YRaise(CRITICAL, error ? error : ERROR_PATH_NOT_FOUND, YERROR_KIND_WIN32, __LINE__, kFile,
               "TQ::YVolUtil::GetUniqueVolumeNameForPath");
      }
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      work = YUtil::AppendPathSep(path, "\\");
    }
  }
  const bool shared = OnSharedVolume(work);
  YString volumePath;
  try {
    volumePath = VolumePathName(work, shared, CRITICAL, "TQ::YVolUtil::GetUniqueVolumeNameForPath");
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "CRITICAL",
               "Exception during GetVolumePathNameW : " + work + " (Exception: ", error);
    // From here on a failed lookup gives a coarser answer instead of an exception: here the path
    // itself, perhaps with a separator added, and further down the volume path, as for a network
    // share, which has no GUID name.
    return work;
  }
  YString guidName;
  try {
    guidName =
        VolumeNameOfMountPoint(volumePath, shared, "TQ::YVolUtil::GetUniqueVolumeNameForPath");
  } catch (const YError& error) {
    ClassTrace(SOFTBUS, "SOFTBUS",
               "Failed to get unique volume name for mount point: " + volumePath + " ", error);
    return volumePath;
  }
  ClassTrace(
      SOFTBUS, "SOFTBUS",
      "GetUniqueVolumeNameForPath: Returning volume path " + guidName + " for input path " + path);
  return guidName;
}

YString GetPathForUniqueVolumeName(const YString& path, bool mountPathRequired) {
  const YVolume volume(path);
  if (volume.GetMountPathCount() > 0)
    return YUtil::AppendPathSep(volume.GetMountPath(0).first, "\\") +
           YWinUtil::RemoveVolumeFromPath(path);
  if (mountPathRequired)
    YRaise(SUP_EXC, SVC_NOT_FOUND, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::YVolUtil::GetPathForUniqueVolumeName");
  return path;
}

// Appends to out without emptying it. The braces fill _tagKERNEL_PATH by position, so the order of
// its members matters here.
void BuildKernelPathList(std::vector<YVolumeCtx::_tagKERNEL_PATH>& out) {
  std::vector<YWinMountMgrApi::_tagMOUNT_INFO> points;
  SvcGetGlobal()->GetWinMountMgrApi().QueryMountPaths_All(points);
  for (const YWinMountMgrApi::_tagMOUNT_INFO& point : points)
    out.push_back({point.deviceName, point.symbolicName, point.identifier});
}

}  // namespace YVolUtil
}  // namespace TQ
