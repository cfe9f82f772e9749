// The restore side of TQ::YBackupFile: creating or replacing the target,
// temporary paths with reboot-time moves, hard links, short names, times
// and attributes at close.
#include <sstream>

#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_backup_file_internal.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/status.h"

namespace TQ {

namespace {

using namespace backup_file;

constexpr uint32_t kOpenFailed = 17;
constexpr uint32_t kNoMountPath = 12023;
constexpr uint32_t kCompressed = 0x800;
constexpr uint32_t kSparse = 0x200;

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// The calling thread's unique counter; a thread-local one without the
// process-global object.
YQword& ThreadCounter() {
  if (YGlobal* global = SvcGetGlobal()) return global->GetThreadCounter();
  thread_local YQword counter(0);
  return counter;
}

}  // namespace

// Tries the real path first and falls back to a temporary file on the same volume when the options
// allow it. OPTION_TEMP_PATH_ONLY skips the first try; with neither that option nor
// OPTION_MOVE_AT_REBOOT, a failed first try ends in kOpenFailed.
void YBackupFile::OpenForWrite() {
  YWinUtil::AdjustPrivileges();
  const YString primary = GetPath();
  if (!(m_options & OPTION_TEMP_PATH_ONLY)) {
    m_handle = OpenInternal(primary);
    if (m_handle != INVALID_HANDLE_VALUE) return;
    // A path that can never be made (a link on the way, a name Windows
    // refuses) fails here: a move at reboot would fail the same way, and
    // the file would pass for restored.
    const uint32_t error = platform::GetLastError();
    if (error == ERROR_REPARSE_POINT_ENCOUNTERED || error == ERROR_INVALID_NAME) {
      YError raised(CRITICAL, error, YERROR_KIND_WIN32, __LINE__, kSource,
                    "TQ::YBackupFile::OpenForWrite", nullptr);
      Trace("Failed to open file for write " + std::string(primary) + " ", raised);
      throw raised;
    }
  }
  const YString volume = YWinUtil::GetVolumeFromPath(primary);
  // Only whether this call throws matters; its result is dropped. A volume without a mount path is
  // reported as kNoMountPath before any temporary file is made.
  try {
    YVolUtil::GetPathForUniqueVolumeName(volume, true);
  } catch (const YError&) {
    YRaiseInfo(CRITICAL, kNoMountPath, YERROR_KIND_STATUS, __LINE__, kSource,
               "TQ::YBackupFile::OpenForWrite", volume.c_str());
  }
  if (!(m_options & (OPTION_MOVE_AT_REBOOT | OPTION_TEMP_PATH_ONLY))) {
    const YString system = YFileUtil::MakeSystemPath(primary);
    Trace("Failed to open file for write " + std::string(primary) + " " + std::string(system));
    YRaiseInfo(CRITICAL, kOpenFailed, YERROR_KIND_STATUS, __LINE__, kSource,
               "TQ::YBackupFile::OpenForWrite", system.c_str());
  }
  const YString temporary = GetTempFilePath(primary);
  Trace("Scheduling move on reboot, and opening temp path: " + std::string(temporary));
  Trace("Original path: " + std::string(primary));
  m_handle = OpenInternal(temporary);
  if (m_handle == INVALID_HANDLE_VALUE) {
    YError error(CRITICAL, platform::GetLastError(), YERROR_KIND_WIN32, __LINE__, kSource,
                 "TQ::YBackupFile::OpenForWrite", nullptr);
    Trace("Failed to open file in temp path for move on reboot " + std::string(temporary) + " ",
          error);
    throw error;
  }
  // Set only once the temporary file is open. The steps at close work on GetOpenPath(), not on the
  // original path.
  m_openPath = temporary;
}

void* YBackupFile::OpenForWriteInternal(const YString& path) {
  if (m_options & OPTION_DIRECTORY) {
    Trace("Creating folder " + std::string(path));
    // A directory is created by this call itself, whereas for a file the flag is false and the
    // open below makes the entry. A volume root is opened without any creation.
    if (!m_volumeRoot) YFileUtil::CreatePath(path, 0, true);
    return YFileUtil::OpenForBackupWrite(path, true, m_options);
  }
  Trace("Creating file for write " + std::string(path));
  Trace("   With option " + std::to_string(m_options));
  YFileUtil::CreatePath(path, 0, false);
  // The old entry must be gone before the open, and its removal may throw, in which case nothing
  // is opened.
  GetRidOfTargetFile(path);
  return YFileUtil::OpenForBackupWrite(path, false, m_options);
}

// Frees the name in up to two steps: delete the entry, or else rename it within its folder and
// queue the renamed file for deletion at reboot. A path that does not exist counts as done.
void YBackupFile::GetRidOfTargetFile(const YString& path) {
  if (!YFileUtil::DoesFileExist(path)) return;
  // Done before the deletion, which the old entry's own permissions might refuse. It stands
  // outside the try, so an exception here skips the rename as well.
  TakeOwnershipAndGrantFullRights(path);
  try {
    YFileUtil::DeleteFileW(path);
  } catch (const YError& error) {
    Trace("Failed to get rid of file by deletion " + std::string(path) + " ", error);
    // In this mode a failed deletion is final: the existing entry is neither renamed nor queued.
    if (m_options & OPTION_TEMP_PATH_ONLY) throw;
    try {
      // Windows may allow a rename where it refuses a deletion. If this fails too, the error that
      // leaves the function is the rename's, not the deletion's.
      DeleteFileAtReboot(RenameFile(path));
    } catch (const YError& renameError) {
      Trace("Failed to get rid of file by rename and deletion on reboot " + std::string(path) + " ",
            renameError);
      throw;
    }
  }
}

YString YBackupFile::GetNextUniqueIdString() {
  YQword& counter = ThreadCounter();
  // Keeps the number just used, not the next one: a counter at 0x1f gives "1f", stores 0x1f and
  // moves on to 0x20.
  m_lastUniqueNumber = counter.GetDword64();
  ++counter;
  std::ostringstream out;
  out << std::hex << m_lastUniqueNumber;
  return YString(out.str());
}

YString YBackupFile::GetTempFilePath(const YString& path) {
  // The folder lies on the target's own volume, because a move at reboot cannot cross volumes.
  // With id 0x1f, a.txt becomes 1fa.txt in that folder; the id keeps equal names from different
  // directories apart.
  const YString folder(std::string(YUtil::AppendPathSep(YVolume(path).GetGuidPath(), kSep)) +
                       std::string(m_tempFolderName) + kSep);
  YFileUtil::CreateDirectoryW(folder, 6);
  AddSavedTempPath(YUtil::RemoveTrailingSlash(folder));
  const YString result(std::string(folder) + std::string(GetNextUniqueIdString()) +
                       std::string(YUtil::GetFileFromPath(path, kSep)));
  Trace("Generated unique temp file path " + std::string(result));
  return result;
}

// Remembers one temporary folder at a time. For the sequence A, A, B the repeat does nothing, and
// B queues A for deletion and takes its place. A is thus queued after the link moves that were
// queued while it was in use.
void YBackupFile::AddSavedTempPath(const YString& folder) {
  if (folder == m_savedTempFolder) return;
  if (!m_savedTempFolder.empty()) DeleteFileAtReboot(m_savedTempFolder);
  m_savedTempFolder = folder;
}

void YBackupFile::RenameFile(const YString& from, const YString& to) {
  Trace("Renaming file: " + std::string(from) + " to:" + std::string(to));
  YFileUtil::RenameFile(from, to);
}

YString YBackupFile::RenameFile(const YString& path) {
  // The new name is the bare id in the same folder, so C:\dir\a.txt with id 0x1f becomes C:\dir\1f
  // and the file stays on its volume.
  const YString target(
      std::string(YUtil::AppendPathSep(YUtil::RemoveFileFromPath(path, kSep), kSep)) +
      std::string(GetNextUniqueIdString()));
  RenameFile(path, target);
  return target;
}

void YBackupFile::DeleteFileAtReboot(const YString& path) {
  Trace("Queueing file to be deleted at reboot");
  Trace("   Source: " + std::string(path));
  // Nothing changes on disk here. A single path in m_pendingRenames stands for a deletion, a pair
  // of paths for a move.
  m_pendingRenames += path;
}

void YBackupFile::MoveFileAtReboot(const YString& source, const YString& destination) {
  Trace("Queueing file to be moved at reboot");
  Trace("   Source: " + std::string(source));
  Trace("   Destination: " + std::string(destination));
  m_pendingRenames += std::make_pair(source, destination);
}

void YBackupFile::TakeOwnershipAndGrantFullRights(const YString& path) {
  Trace("Taking ownership of file: " + std::string(path));
  YFileUtil::TakeOwnershipAndGrantFullRights(path);
}

void YBackupFile::SetAttributes(uint32_t attributes) {
  m_attributes = attributes;
  // Both copies are set before InitializeIoHandler, so that it runs with the new attributes.
  m_information.dwFileAttributes = attributes;
  InitializeIoHandler();
  // Without an open file the attributes are only kept, for RestoreOnClose to apply.
  if (m_handle == INVALID_HANDLE_VALUE) return;
  // Both must reach the file before its data; a refusal is not fatal.
  try {
    // The bits are independent: 0xA20 holds 0x800 and 0x200, so it asks for both calls.
    if (attributes & kCompressed) YFileUtil::SetFileCompressed(m_handle);
    if (attributes & kSparse) YFileUtil::SetFileSparse(m_handle);
  } catch (const YError&) {
  }
}

void YBackupFile::SetTime(const uint64_t& create, const uint64_t& access, const uint64_t& write) {
  // Only remembered here. Data written later would change the file's write time, so the times are
  // applied at close.
  m_createTime = create;
  m_accessTime = access;
  m_writeTime = write;
}

void YBackupFile::CreateShortFilePath(const YString& shortName) {
  // Entry 0 of m_paths is the file itself and hard links follow it. With no entry the short name
  // is dropped.
  if (!m_paths.empty()) m_paths[0].second = shortName;
}

// While the file is open a link is only noted in m_paths; once it is closed, the link is made at
// once. RestoreOnClose relies on this and must run with the handle closed, or its loop would keep
// adding to the list it walks.
void YBackupFile::CreateHardlink(const YString& linkPath, const YString& shortName) {
  if (m_handle != INVALID_HANDLE_VALUE) {
    m_paths.emplace_back(linkPath, shortName);
    return;
  }
  CreateHardlinkInternal(linkPath, shortName);
}

void YBackupFile::CreateHardlinkInternal(const YString& linkPath, const YString& shortName) {
  // The link must point to where the data is now, which may be the temporary file.
  const YString target = GetOpenPath();
  try {
    CreateHardlinkInternalInternal(linkPath, target, shortName);
    return;
  } catch (const YError& error) {
    Trace(
        "Failed to get rid of target for hardlink/or failed to create hardlink at original "
        "path " +
            std::string(linkPath) + " ",
        error);
  }
  Trace("Moving hardlink at reboot");
  // Starts as the wanted path so that the trace below has a name even if making the temporary one
  // fails.
  YString path = linkPath;
  try {
    path = GetTempFilePath(linkPath);
    CreateHardlinkInternalInternal(path, target, shortName);
    // Queued only after the temporary link exists, so a failed link leaves no move behind.
    MoveFileAtReboot(path, linkPath);
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to create hardlink internal " + std::string(path) + " ",
               error);
    throw;
  }
}

void YBackupFile::CreateHardlinkInternalInternal(const YString& link, const YString& target,
                                                 const YString& shortName) {
  // Windows refuses to create a hard link over an existing name, so the old entry goes first.
  GetRidOfTargetFile(link);
  Trace("Creating hardlink ");
  Trace("   Source: " + std::string(link));
  Trace("   Target: " + std::string(target));
  YFileUtil::CreateHardlink(link, target);
  // The short name is only collected here; it takes effect with the Commit in RestoreOnClose.
  if (!shortName.empty()) m_shortPaths.AddShortPath(link, shortName, m_shortNameKey);
}

void YBackupFile::RestoreOnClose() {
  for (size_t i = 0; i < m_paths.size(); ++i) {
    const YString path = m_paths[i].first;
    const YString shortName = m_paths[i].second;
    // The first entry is the file already written, so it needs a short name but no link.
    if (i == 0) {
      const YString p = GetOpenPath();
      Trace("Setting short file path " + std::string(p) + "=>" + std::string(shortName));
      m_shortPaths.AddShortPath(p, shortName, m_shortNameKey);
      continue;
    }
    Trace("Creating hardlink at path " + std::string(path) +
          (shortName.empty() ? std::string() : "=>" + std::string(shortName)));
    CreateHardlink(path, shortName);
  }
  // Nothing else sets the names collected for this file: without it every
  // restored 8.3 name that differs from the volume's own would be lost.
  m_shortPaths.Commit(m_shortNameKey);
  const YString openPath = GetOpenPath();
  if (YWinUtil::IsPathVolume(YFileUtil::MakeSystemPath(openPath))) {
    const YString fsType = YUtil::Lowerify(YVolume(openPath).GetFsType());
    // The root directory of a FAT volume has no entry of its own to hold these values. The prefix
    // test on the lowered name matches "FAT" and "FAT32" but not "exFAT". Links and short names
    // are already done by this point.
    if (fsType.compare(0, 3, "fat") == 0) {
      ClassTrace(CRITICAL, kPrefix,
                 "Not setting times or attributes on root directory of FAT volume: " +
                     std::string(openPath));
      return;
    }
  }
  SetTimeInternal();
  SetAttributesInternal();
}

void YBackupFile::SetTimeInternal() {
  Trace("Setting file times");
  Trace("   Access time: " + Hex(m_accessTime));
  Trace("   Create time: " + Hex(m_createTime));
  Trace("   Write time: " + Hex(m_writeTime));
  // Only the times are skipped for an encrypted file; SetAttributesInternal still runs after this.
  if (m_attributes & kEncrypted) {
    Trace("Not setting due to encrypted");
    return;
  }
  YFileUtil::SetFileTime(GetOpenPath(), m_createTime, m_accessTime, m_writeTime);
}

void YBackupFile::SetAttributesInternal() {
  Trace("Setting of file attributes: " + Hex(m_attributes));
  YFileUtil::SetAttributes(GetOpenPath(), m_attributes);
}

}  // namespace TQ
