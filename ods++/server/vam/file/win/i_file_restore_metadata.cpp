// The end of a file's metadata stream on restore: the path renames, the
// clearing of what stands at the target, the open, and the short name,
// hard links, attributes and times the backup file applies at its close.
#include <cstdint>
#include <string>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/file/win/i_file_restore.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_variant.h"
#include "sup++/file/path_confinement.h"
#include "sup++/thread/y_event.h"
#include "sup++/util/number_string.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/trace/trace.h"

namespace {

// Turns a finished metadata header into an open target file that is ready for its data streams.
// The end of the metadata checks the header, counts the size, applies a rename, checks the paths,
// clears a folder that would stand in the way of a reparse point, opens the file and then hands
// over names, links, attributes and times. The order matters: paths are read only after the
// rename, and nothing is deleted or opened before they are checked. An error at any step goes up
// to the piece loop, which decides whether only this file fails.
const char kSource[] = "ods++/server/vam/file/win/i_file_restore_metadata.cpp";
constexpr uint32_t kLinkListMismatch = 4055;
constexpr uint32_t kVolumeMissing = 12023;
constexpr uint32_t kDirectoryNotEmpty = 145;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kEncrypted = 0x4000;

// Open options of TQ::YBackupFile for a restore.
enum : uint32_t {
  OPEN_RESTORE = 0x01,
  OPEN_ENCRYPTED = 0x40,
  OPEN_MOVE_AT_REBOOT = 0x02,
  OPEN_DIRECTORY = 0x08,
};

}  // namespace

void IFileRestore::CountRestoredFile(Context& context, YVamHeader& header) {
  // The file itself is counted once, at its close; its size only as far as
  // the total does not wrap.
  const uint64_t size = header.GetFileSize();
  // The total stops at its maximum instead of wrapping. With 10 left below the maximum, a file of
  // 25 bytes counts as 10 and every later file as 0.
  const uint64_t room = UINT64_MAX - context->m_countedSize;
  const uint64_t counted = size < room ? size : room;
  context->m_countedSize += counted;
  context->GetObjectContext()->m_piecesManager->CountFileSize(counted);
  // The rename operation calls this before it changes the header, so there the event carries the
  // path as the server sent it.
  if (IsWinpe()) TQ::YEvent::Raise(EVENT_RESTORE_FILE, TQ::YVariant(header.GetFilePath(0)));
}

bool IFileRestore::ProcessFileRenameOperations(Context& context, YVamHeader& header) {
  CountRestoredFile(context, header);
  // The first rename that takes effect ends the search, so the order of the list decides and
  // renames do not chain. With A to B followed by B to C, a file from A ends up under B.
  for (const YPathRename& rename : context->m_restoreManager->GetPathRenames())
    if (header.RelocateFilePaths(rename.sourcePath, rename.targetPath, rename.isFolder))
      return true;
  return false;
}

void IFileRestore::RestoreFileDataEnd(Context& context, const _tagVAM_PIECE_HDR* piece) {
  // The ends of the other streams need no work here, because the file is closed by the last-stream
  // flag in the piece loop.
  if (piece->dataType != VAM_DATA_TYPE_FILE) return;
  const char* function = "IFileRestore::RestoreFileDataEnd";
  YVamHeader& header = context->m_fileMetadataHeader;
  // Comes before any other read of the header, as the getters below rely on words that arrived
  // from the server.
  header.CheckWords();
  const bool moved = ProcessFileRenameOperations(context, header);
  StreamTrace(VAM_STRM, context, "Opening file " + header.GetFilePath(0));
  // The path list, reparse tag, times and links below are read in the
  // Windows layout only.
  const uint32_t signature = header.Cast<_tagVAM_FILE_METADATA_BASE>()->signature;
  if (signature != VAM_FILE_METADATA_SIGNATURE_WINDOWS)
    YVamHeaderUtil::RaiseSignature(__LINE__, function, signature);
  // Read after the rename, so it holds the place the file is really restored to. The second part
  // is the short name.
  const std::pair<TQ::YString, TQ::YString> primary = header.GetPathList();
  const TQ::YString& path = primary.first;
  CheckFilePaths(context, primary, moved);
  // Both conditions are needed: a plain folder or a file with a reparse tag is opened over what
  // already stands there.
  if (header.GetReparseType() != 0 && (header.GetFileAttributesW() & kDirectory))
    ClearReparseTarget(context, path);
  try {
    RestoreFileOpen(context, path, header);
  } catch (const TQ::YError& error) {
    // Only a missing volume gets a warning of its own. The file fails in either case, since each
    // way out of this handler throws.
    if (error.GetCcode() != kVolumeMissing) throw;
    TQ::YString volume;
    try {
      volume = TQ::YWinUtil::GetVolumeFromPath(path);
    } catch (const TQ::YError&) {
      // Names the outer error on purpose. A bare throw here would pass on the failure to find the
      // volume and hide the missing volume itself.
      throw error;
    }
    // The insertion succeeds only for a volume not seen before, so 500 files on one missing volume
    // give one warning and 500 file failures.
    if (context->m_warnedVolumes.insert(volume).second) {
      context->GetObjectContext()->m_jobContext->m_warningQueue.AddRestoreVolumeMissingWarning(
          volume);
      StreamTrace(VAM_STRM, context, "Sending missing volume warning for volume: " + volume);
    } else {
      StreamTrace(VAM_STRM, context, "Already sent missing volume warning for volume: " + volume);
    }
    throw;
  }
  context->m_backupFile.CreateShortFilePath(primary.second);
  // A moved file also skips the comparison of the path count, because that is made inside the link
  // walk.
  if (moved)
    StreamTrace(VAM_STRM, context, "Not restoring hardlinks due to move restore");
  else
    CreateHardLinks(context, path);
  context->m_backupFile.SetAttributes(header.GetFileAttributesW());
  context->m_backupFile.SetTime(header.GetCreateTime(), header.GetLastAccessTime(),
                                header.GetLastWriteTime());
}

void IFileRestore::CheckFilePaths(Context& context,
                                  const std::pair<TQ::YString, TQ::YString>& primary, bool moved) {
  // Built at the first check and kept in the context for the files that follow. The refusal may be
  // empty and is therefore tested before use.
  if (!context->m_confinement) {
    context->m_confinement = context->m_restoreManager->MakeConfinement();
    context->m_refusal = context->m_restoreManager->MakeRefusal();
  }
  TQ::YPathConfinement& confinement = *context->m_confinement;
  const bool folder = (context->m_fileMetadataHeader.GetFileAttributesW() & kDirectory) != 0;
  const auto check = [&](const TQ::YString& path, const TQ::YString& shortName, bool isFolder) {
    // Check gives null for an allowed path and otherwise the reason. The first reason found is
    // kept and the later tests are skipped.
    const char* why = confinement.Check(path, isFolder);
    if (!why && context->m_refusal && !context->m_refusal->Check(path, isFolder))
      why = "a place no restored file may be written to";
    if (!why && !shortName.empty() && !TQ::YPathConfinement::IsPlainName(shortName))
      why = "a short name that is no single name";
    if (!why) return;
    // Set just before the raise, so that the failure handling can tell a refused path from the
    // other errors that carry status 36.
    context->m_refusedPath = true;
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "IFileRestore::RestoreFileDataEnd",
                   ("Refusing to restore " + path + ": " + why).c_str(), VamDriver());
  };
  check(primary.first, primary.second, folder);
  // A moved file makes no links.
  if (moved) return;
  // All links are checked before the file is opened, so a bad link path fails the file while its
  // target is still untouched.
  for (const std::pair<TQ::YString, TQ::YString>& link :
       context->m_fileMetadataHeader.GetPathEntries())
    // An entry without a path is the link walk's 4055.
    if (!link.first.empty()) check(link.first, link.second, folder);
}

// Frees the path for the reparse point about to be restored. Nothing there means nothing to do, a
// folder must be gone afterwards, and anything else is deleted as a file.
void IFileRestore::ClearReparseTarget(Context& context, const TQ::YString& path) {
  StreamTrace(VAM_STRM, context, "Checking to see if reparse point exists as a folder " + path);
  if (!TQ::YFileUtil::DoesFileExist(path)) return;
  if (TQ::YFileUtil::GetFileAttributesW(path) & kDirectory) {
    StreamTrace(VAM_STRM, context, "Folder, attempting to delete " + path);
    // The raise for a folder left behind stands inside this try, so it is traced and passed on in
    // the same way as a deletion that throws.
    try {
      TQ::YFileUtil::DeleteDirectory(path, false);
      // The deletion leaves a folder it cannot empty without an error.
      if (TQ::YFileUtil::DoesFileExist(path))
        TQ::YRaiseInfo(CRITICAL, kDirectoryNotEmpty, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
                       "IFileRestore::RestoreFileDataEnd", path.c_str(), VamDriver());
    } catch (const TQ::YError& error) {
      // Reported as the file's failure: passed over silently the restore
      // would read as a success.
      StreamTrace(VAM_STRM, context,
                  "Failed to delete, continuing " + path + " " + error.GetSummary());
      throw;
    }
    return;
  }
  StreamTrace(VAM_STRM, context, "Not a folder, deleting " + path);
  TQ::YFileUtil::DeleteFileW(path);
}

void IFileRestore::CreateHardLinks(Context& context, const TQ::YString& path) {
  const char* function = "IFileRestore::RestoreFileDataEnd";
  const YVamHeader& header = context->m_fileMetadataHeader;
  const auto* record = reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(
      header.Cast<_tagVAM_FILE_METADATA_WINDOWS>());
  const YVamHeaderUtil::YWindowsPathList list =
      YVamHeaderUtil::WindowsPathList(record, header.Size());
  uint32_t detected = 0;
  // The walk stops at the end of the list or at an entry without its terminator. Entries lost that
  // way show up in the count below.
  for (uint32_t at = 0; !list.EndsAt(at) && list.Terminated(at); at = list.Pass(at)) {
    const TQ::YString entry = list.Entry(at);
    // An entry holds path and short name with a "*" between them, a character Windows allows in no
    // file name. "C:\data\report.txt*REPORT~1.TXT" splits into the long path and the short name.
    const std::pair<TQ::YString, TQ::YString> link = entry.Split("*");
    // The list also contains the file just opened. It counts as detected, but a link to itself
    // must not be made.
    if (link.first == path) {
      ++detected;
      continue;
    }
    StreamTrace(VAM_STRM, context, "Creating hardlink path " + link.first);
    if (link.first.empty()) {
      StreamTrace(CRITICAL, context, "Failed to parse path string " + entry);
      TQ::YRaiseInfo(CRITICAL, kLinkListMismatch, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     function, "Hard link entry without a path", VamDriver());
    }
    context->m_backupFile.CreateHardlink(link.first, link.second);
    ++detected;
  }
  const uint32_t count = header.GetFilePathCount();
  // The count includes the target. A header that reports 3 paths with a list of the target and one
  // link gives 2 detected, and the file fails.
  if (detected != count) {
    const TQ::YString text = "Failed to detect all reported paths, reported " +
                             std::to_string(count) + " detected " + std::to_string(detected);
    StreamTrace(CRITICAL, context, text);
    TQ::YRaiseInfo(CRITICAL, kLinkListMismatch, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                   text.c_str(), VamDriver());
  }
}

void IFileRestore::RestoreFileOpenInPlace(Context& context, const TQ::YString& path,
                                          YVamHeader& header) {
  const uint32_t attributes = header.GetFileAttributesW();
  if (attributes & kDirectory) {
    // The qualified name bypasses the virtual call. An override of RestoreFileOpen that uses this
    // method would otherwise call itself without end.
    IFileRestore::RestoreFileOpen(context, path, header);
    return;
  }
  // A stream of the file open before must not outlive its writer.
  context->m_currentStream.reset();
  TQ::YBackupFile& file = context->m_backupFile;
  file.Open(TQ::YBackupFile::WRITE_FOR_RESTORE, path,
            (attributes & kEncrypted) ? OPEN_RESTORE | OPEN_ENCRYPTED : OPEN_RESTORE);
  if (file.IsOpen()) context->m_targetPath = file.GetPath();
}

void IFileRestore::RestoreFileOpen(Context& context, const TQ::YString& path, YVamHeader& header) {
  StreamTrace(VAM_STRM, context, "Opening backup file " + path);
  const uint32_t attributes = header.GetFileAttributesW();
  uint32_t options = (attributes & kEncrypted) ? OPEN_RESTORE | OPEN_ENCRYPTED : OPEN_RESTORE;
  // A plain file gets 0x03, an encrypted one 0x43, a plain folder 0x09 and an encrypted folder
  // 0x49. In WinPE files lose the 0x02 and are left with 0x01 or 0x41.
  if (attributes & kDirectory)
    options |= OPEN_DIRECTORY;
  else
    options |= IsWinpe() ? OPEN_RESTORE : OPEN_MOVE_AT_REBOOT;
  TQ::YBackupFile& file = context->m_backupFile;
  // A stream of the file open before must not outlive its writer.
  context->m_currentStream.reset();
  try {
    file.Open(TQ::YBackupFile::WRITE_FOR_RESTORE, path, options);
    // The open can return without an open file. The target path then keeps its old value, and a
    // Windows stream that begins afterwards fails with 5141.
    if (file.IsOpen()) {
      StreamTrace(VAM_STRMD, context, "Backup file is open at path " + file.GetPath());
      context->m_targetPath = file.GetPath();
    } else {
      StreamTrace(VAM_STRMD, context, "Backup file is NOT open at path " + file.GetPath());
    }
  } catch (const TQ::YError& error) {
    StreamTrace(CRITICAL, context,
                "Failed to open backup file path " + path + " " + error.GetSummary());
    // Rethrown unchanged, because the caller looks at its code to recognize a missing volume.
    throw;
  }
}
