/*
 * Opens one entry for backup, stat or restore and passes its streams through a manager chosen by
 * the encrypted attribute. Open resets the members, records mode, path and options, and branches
 * to the read or write side; the read side takes the facts from the handle first, because the
 * choice of manager depends on them. Close drops the manager, then the handle, and only then does
 * restore work and renames. m_mode steers these steps, and m_paths holds the entry itself at index
 * 0 with its other hard-link names behind it.
 */
#include "sup++/win/y_backup_file.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_backup_file_internal.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_stream_info.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_backup_stream_manager.h"
#include "sup++/win/y_win_encrypted_stream_manager.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"

namespace TQ {

namespace {

using namespace backup_file;

constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kHidden = 0x2;
constexpr uint32_t kReparsePoint = 0x400;
// Stands for "not read yet" in m_attributes and m_reparseTag, and OpenInternal takes it as a
// failed attribute query.
constexpr uint32_t kUnknown = 0xFFFFFFFF;

// Joins the two halves into one count of 100 ns units: high 1 and low 2 give 0x100000002. The cast
// comes before the shift, as a 32-bit value cannot be shifted by 32.
uint64_t Time(const FILETIME& time) {
  return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Ascending lower-case byte order.
bool PathSort(const YBackupFile::PathPair& a, const YBackupFile::PathPair& b) {
  return Utf8cmp(YUtil::Lowerify(a.first).c_str(), YUtil::Lowerify(b.first).c_str()) < 0;
}

// A Win32 error of the thread's last error, traced after text and thrown.
[[noreturn]] void ThrowLastError(uint32_t level, const std::string& text, uint32_t line,
                                 const char* function) {
  // Reads the last error before tracing, since calls made by the trace could overwrite it.
  YError error(level, platform::GetLastError(), YERROR_KIND_WIN32, line, kSource, function,
               nullptr);
  Trace(text, error);
  throw error;
}

}  // namespace

YBackupFile::YBackupFile()
    : YBase("YBackupFile", true),
      m_buffer(0, "Backup file buffer"),
      m_tempFolderName(YUtil::Lowerify(YWinUtil::GetGuidString())),
      m_lastUniqueNumber(0),
      m_lastMode(CLOSED),
      m_options(0),
      m_shortNameKey(0) {
  // Sets m_handle to the invalid value, without which the first CloseInternal would close a random
  // handle.
  InitializeMembers();
}

// The delegated constructor has finished when Open runs, so the destructor still runs and cleans
// up if Open throws.
YBackupFile::YBackupFile(uint32_t mode, const YString& path, uint32_t options) : YBackupFile() {
  Open(mode, path, options);
}

YBackupFile::~YBackupFile() {
  try {
    Close();
    if (!m_savedTempFolder.empty()) DeleteFileAtReboot(m_savedTempFolder);
    CommitPendingRenameOperations();
  } catch (const YError&) {
    // Already traced; a destructor throws nothing.
  }
  try {
    // Covers a Close that threw or returned early because the mode was CLOSED. With no manager and
    // no handle left it does nothing.
    CloseInternal();
  } catch (const YError&) {
  }
}

// Only forgets the handle and does not close it, so callers run CloseInternal first. m_lastMode,
// m_options, the short-name key, the temporary folder names and the pending renames are left as
// they are.
void YBackupFile::InitializeMembers() {
  m_paths.clear();
  m_openPath = YString();
  m_volumeRoot = false;
  m_pathsCollected = false;
  m_handle = INVALID_HANDLE_VALUE;
  m_mode = CLOSED;
  m_attributes = kUnknown;
  m_reparseTag = kUnknown;
  m_information = platform::BY_HANDLE_FILE_INFORMATION{};
  m_inode = 0;
  m_size = 0;
  m_createTime = m_accessTime = m_writeTime = m_changeTime = 0;
  m_pathAsGiven = YString();
  m_streamManager.reset();
  m_currentStream.reset();
}

void YBackupFile::Initialize(uint64_t key) {
  try {
    // CloseInternal instead of Close: the restore work is not done and pending renames are not
    // committed here.
    CloseInternal();
  } catch (const YError&) {
    // A transfer left behind by an earlier open is given up.
  }
  InitializeMembers();
  m_shortNameKey = key;
}

void YBackupFile::Open(uint32_t mode, const YString& path, uint32_t options) {
  try {
    Close();
  } catch (const YError&) {
    // The earlier file's failure was its caller's to see.
  }
  try {
    CloseInternal();
  } catch (const YError&) {
  }
  InitializeMembers();
  m_mode = mode;
  m_lastMode = mode;
  m_options = options;
  m_pathAsGiven = path;
  // Index 0 is the entry itself; its short name stays empty until BuildShortPathList fills it.
  m_paths.emplace_back(path, YString());
  if (YWinUtil::IsPathVolume(path)) {
    m_volumeRoot = true;
    // Replaces the caller's options, so OPTION_PATH_INFORMATION is dropped too and OpenForRead
    // does not go on to its second stage for a volume root.
    m_options = OPTION_DIRECTORY;
    // The separator matters: to Windows "C:" alone means the current directory of that drive, not
    // its root.
    m_paths[0].first = YUtil::AppendPathSep(path, kSep);
  }
  if (mode == READ_FOR_BACKUP || mode == READ_FOR_STAT) {
    OpenForRead();
    return;
  }
  if (mode == WRITE_FOR_RESTORE) {
    OpenForWrite();
    return;
  }
  YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource,
         "TQ::YBackupFile::Open");
}

void YBackupFile::Reopen() {
  // Copies: Open resets the members they come from.
  const YString path = m_pathAsGiven;
  // Before a first Open m_lastMode is CLOSED, which Open refuses as a bad argument.
  Open(m_lastMode, path, m_options);
}

void* YBackupFile::OpenInternal(const YString& path) {
  try {
    if (m_mode == WRITE_FOR_RESTORE) return OpenForWriteInternal(path);
    if (m_mode == READ_FOR_STAT) {
      Trace("Opening file for stat " + std::string(path));
      return YFileUtil::OpenForStat(path, 0);
    }
    Trace("Opening file for read " + std::string(path));
    const uint32_t attributes = YFileUtil::GetFileAttributesNoException(path);
    // With the attributes unreadable the open is tried all the same, so the caller gets the error
    // of the open itself.
    if (attributes == kUnknown) return YFileUtil::OpenForBackupRead(path);
    // A stat handle is enough here, because the data of an encrypted file goes through a manager
    // that works by path. This test precedes the reparse test and wins when both bits are set.
    if (attributes & kEncrypted) return YFileUtil::OpenForStat(path, 0);
    if (attributes & kReparsePoint) return YFileUtil::OpenForBackupReadReparse(path);
    return YFileUtil::OpenForBackupRead(path);
  } catch (const YError& error) {
    // The caller reports it as Windows would: through the last error.
    if (error.GetType() == YERROR_KIND_WIN32) platform::SetLastError(error.GetOriginalCcode());
    return INVALID_HANDLE_VALUE;
  }
}

void YBackupFile::OpenForRead() {
  const YString path = GetPath();
  m_handle = OpenInternal(path);
  if (m_handle == INVALID_HANDLE_VALUE)
    ThrowLastError(SUP_EXC, "Failed to open file for read " + std::string(path) + " ", __LINE__,
                   "TQ::YBackupFile::OpenForRead");
  platform::EntryTimes times;
  const uint32_t error = platform::ReadHandleFacts(m_handle, &m_information, &times);
  if (error != ERROR_SUCCESS) {
    // The handle stays in m_handle when this throws; the next Close or the destructor closes it.
    platform::SetLastError(error);
    YError raised(SUP_EXC, error, YERROR_KIND_WIN32, __LINE__, kSource,
                  "TQ::YBackupFile::OpenForRead", nullptr);
    Msg(SUP_EXC, "%s", raised.GetSummary().c_str());
    Trace("Failed to get file information for file " + std::string(path) + " ", raised);
    throw raised;
  }
  m_attributes = m_information.dwFileAttributes;
  m_createTime = Time(m_information.ftCreationTime);
  m_accessTime = Time(m_information.ftLastAccessTime);
  m_writeTime = Time(m_information.ftLastWriteTime);
  _FILE_BASIC_INFORMATION basic;
  // BY_HANDLE_FILE_INFORMATION has no change time, so it takes a second query.
  YFileUtil::GetFileTimesFromHandle(m_handle, basic);
  m_changeTime = uint64_t(basic.ChangeTime);
  const bool directory = (m_attributes & kDirectory) != 0;
  // Comes before InitializeIoHandler, which gives this path to the encrypted manager.
  if (directory) m_paths[0].first = YUtil::AppendPathSep(m_paths[0].first, kSep);
  InitializeIoHandler();
  m_inode = uint64_t(m_information.nFileIndexHigh) << 32 | m_information.nFileIndexLow;
  // The conditional covers the whole joined value: a directory gives 0, a file with high 1 and low
  // 0 gives 4294967296 bytes.
  m_size = directory ? 0 : uint64_t(m_information.nFileSizeHigh) << 32 | m_information.nFileSizeLow;
  if (m_options & OPTION_PATH_INFORMATION) OpenForRead_Stage2();
}

void YBackupFile::OpenForRead_Stage2() {
  // Runs once for each open; a restore or a closed object has nothing to collect.
  if (m_pathsCollected || m_mode == CLOSED || m_mode == WRITE_FOR_RESTORE) return;
  const bool directory = (m_attributes & kDirectory) != 0;
  if (!directory && m_mode != READ_FOR_STAT && !(m_options & OPTION_NO_HARD_LINKS))
    BuildHardLinkList();
  if (m_information.dwFileAttributes & kReparsePoint) GetReparseType();
  // Follows the hard links, because it looks up a short name for each path in the list by then.
  if (m_mode != READ_FOR_STAT) BuildShortPathList();
  if (directory) AppendSeparatorToPaths();
  m_pathsCollected = true;
}

void YBackupFile::AppendSeparatorToPaths() {
  for (PathPair& pair : m_paths) pair.first = YUtil::AppendPathSep(pair.first, kSep);
}

void YBackupFile::InitializeIoHandler() {
  m_streamManager.reset();
  const YBackupFileIo::MODE direction =
      m_mode == WRITE_FOR_RESTORE ? YBackupFileIo::WRITE : YBackupFileIo::READ;
  // m_streamManager is already empty here, so in any other mode Manager raises an error.
  if (m_mode != READ_FOR_BACKUP && m_mode != READ_FOR_STAT && m_mode != WRITE_FOR_RESTORE) return;
  if (m_attributes & kEncrypted) {
    // The encrypted manager gets a path and not this handle, so a restore lets go of its own
    // handle first.
    if (m_mode == WRITE_FOR_RESTORE) CloseInternalHandle();
    m_streamManager = std::make_shared<YWinEncryptedStreamManager>(
        GetOpenPath(), (m_options & OPTION_DIRECTORY) != 0, direction);
  } else {
    m_streamManager = std::make_shared<YWinBackupStreamManager>(m_handle, direction);
  }
}

void YBackupFile::BuildHardLinkList() {
  // More than one path means the list is already built, and a link count of 1 means the entry has
  // no other name.
  if (m_paths.size() > 1 || m_information.nNumberOfLinks <= 1) return;
  const YString primary = GetPath();
  // 0x600 is Windows Vista, the first version that can list the names of a hard link; before it
  // the link is only traced.
  if (SvcGetOSVersion() < 0x600) {
    Trace("Hardlink detected " + std::string(primary));
    return;
  }
  const YString volume = YVolUtil::GetVolumePath(primary);
  for (const YString& name : YFileUtil::GetHardlinkList(primary)) {
    // Mid(1) drops the name's leading separator, as the volume path brings its own: "C:\" and
    // "\dir\b" join to "C:\dir\b".
    const YString full(std::string(volume) + std::string(name.Mid(1)));
    // The list includes the name the entry was opened by, which index 0 already holds.
    if (Utf8incmp(full.c_str(), primary.c_str(), 0xFFFFFFFF) != 0)
      m_paths.emplace_back(full, YString());
  }
  // Both counts include the entry itself, hence the "- 1" in the trace: 3 links with 2 paths found
  // reads as reported 2, detected 1. A mismatch is only traced, and the backup goes on with the
  // names found.
  if (m_paths.size() != m_information.nNumberOfLinks)
    Trace("Failed to detect all reported hard links, reported " +
          std::to_string(m_information.nNumberOfLinks - 1) + " Detected " +
          std::to_string(m_paths.size() - 1));
  // Sorts from the second element on, so that index 0, which GetPath returns, stays the opened
  // path.
  std::sort(m_paths.begin() + 1, m_paths.end(), PathSort);
}

void YBackupFile::BuildShortPathList() {
  const size_t count = m_paths.size();
  // A volume root has no short name, so its index 0 is passed over.
  for (size_t i = m_volumeRoot ? 1 : 0; i < count; ++i) {
    m_paths[i].second = YFileUtil::GetShortFilePath(m_paths[i].first);
    Trace("Found short path " + std::string(m_paths[i].first) + "=>" +
          std::string(m_paths[i].second) + " (" + std::to_string(i) + " of " +
          std::to_string(count) + ")");
  }
}

uint32_t YBackupFile::GetReparseType() {
  // The tag is read from the handle once and then kept, so later calls work after the handle is
  // closed.
  if (m_reparseTag != kUnknown) return m_reparseTag;
  if (!(m_information.dwFileAttributes & kReparsePoint)) return 0;
  m_reparseTag = YFileUtil::GetReparseType(m_handle);
  if (m_reparseTag == YFileUtil::IO_REPARSE_TAG_SIS) {
    // A single-instance-store file reads as a plain file.
    m_information.dwFileAttributes &= ~kReparsePoint;
    // Zero is kept as a known answer, so the next call returns at the first test. The bit is
    // cleared in m_information, which GetAttributes reads, and not in m_attributes.
    m_reparseTag = 0;
  }
  return m_reparseTag;
}

YString YBackupFile::Close() {
  if (m_mode == CLOSED) return YString();
  // The mode is still set while these steps run and becomes CLOSED only after all succeed, so a
  // throw leaves the object open for another Close.
  CloseInternal();
  if (m_mode == WRITE_FOR_RESTORE) RestoreOnClose();
  // A set m_openPath means the data was written to a temporary path because the target could not
  // be replaced; the move to the real path waits for the reboot.
  if (!m_openPath.empty()) MoveFileAtReboot(m_openPath, GetPath());
  CommitPendingRenameOperations();
  m_mode = CLOSED;
  m_streamManager.reset();
  // The paths outlive the close, so this still gives the temporary path when a move is pending,
  // else the entry's own path.
  return GetOpenPath();
}

void YBackupFile::CloseInternal() {
  try {
    DeinitializeIoHandler();
  } catch (const YError&) {
    // The handle must not leak when the manager reports a failed transfer; the error goes on to
    // the caller afterwards.
    CloseInternalHandle();
    throw;
  }
  CloseInternalHandle();
}

void YBackupFile::CloseInternalHandle() {
  if (m_handle != INVALID_HANDLE_VALUE) platform::Files()->CloseFile(m_handle);
  // Makes a second call harmless, which the destructor and Open count on.
  m_handle = INVALID_HANDLE_VALUE;
}

void YBackupFile::DeinitializeIoHandler() {
  // Moved to a local first, so the member is empty even if Deinitialize throws, and a repeated
  // call finds nothing to do.
  std::shared_ptr<YStreamManager> manager = std::move(m_streamManager);
  // An import that failed after the last write must not pass for a restore.
  if (auto* encrypted = dynamic_cast<YWinEncryptedStreamManager*>(manager.get()))
    encrypted->Deinitialize();
}

void YBackupFile::CommitPendingRenameOperations() {
  if (m_pendingRenames.GetPendingRenameCount() != 0) m_pendingRenames.Commit();
}

// The caller passes its own name, so that the error names the public method and not this helper.
YStreamManager& YBackupFile::Manager(const char* function) {
  if (!m_streamManager)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource, function);
  return *m_streamManager;
}

std::shared_ptr<YStreamInfo> YBackupFile::GetNextStream() {
  m_currentStream = Manager("TQ::YBackupFile::GetNextStream").GetNextStream();
  return m_currentStream;
}

std::shared_ptr<YStreamInfo> YBackupFile::AddStream(const YHeapPtr<unsigned char>& header) {
  m_currentStream = Manager("TQ::YBackupFile::AddStream").AddStream(header);
  return m_currentStream;
}

uint32_t YBackupFile::GetAttributes() const {
  // Windows marks the root directory of a volume as hidden, which a restore would otherwise carry
  // over to an ordinary folder: 0x16 is reported as 0x14.
  if (m_volumeRoot) return m_information.dwFileAttributes & ~kHidden;
  return m_information.dwFileAttributes;
}

uint64_t YBackupFile::GetCreateTime() const { return Time(m_information.ftCreationTime); }
uint64_t YBackupFile::GetLastAccessTime() const { return Time(m_information.ftLastAccessTime); }
uint64_t YBackupFile::GetLastWriteTime() const { return Time(m_information.ftLastWriteTime); }

YString YBackupFile::GetPath() const { return m_paths.empty() ? YString() : m_paths[0].first; }

YBackupFile::PathPair YBackupFile::GetPath(uint32_t index) const {
  if (index >= m_paths.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YBackupFile::GetPath");
  return m_paths[index];
}

YString YBackupFile::GetOpenPath() const { return m_openPath.empty() ? GetPath() : m_openPath; }

unsigned char* YBackupFile::GetDataPtr() {
  // The constructor gives the buffer size 0, so its 5 MiB are taken only when a caller first asks
  // for them.
  m_buffer.Resize(DEFAULT_BUFFER_SIZE, false);
  return m_buffer;
}

}  // namespace TQ
