// TQ::YBackupFile: one file or directory being backed up or restored. Open
// for backup (1) or stat (3) reads the entry's facts and, with option 0x10,
// its other hard-link names, reparse tag and short names; its streams come
// in the Windows backup-stream format through a stream manager. Open for
// restore (2) creates or replaces the entry, in a temporary path moved at
// reboot when the target is locked. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/file_queries.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_pending_rename.h"
#include "sup++/win/y_short_path_manager.h"

namespace TQ {

class YStreamInfo;
class YStreamManager;

class YBackupFile : public YBase {
 public:
  enum OPEN_MODE : uint32_t {
    CLOSED = 0,
    READ_FOR_BACKUP = 1,
    WRITE_FOR_RESTORE = 2,
    READ_FOR_STAT = 3,
  };
  // Option bits this class reads.
  enum : uint32_t {
    OPTION_MOVE_AT_REBOOT = 0x02,
    OPTION_TEMP_PATH_ONLY = 0x04,
    OPTION_DIRECTORY = 0x08,
    OPTION_PATH_INFORMATION = 0x10,
    OPTION_NO_HARD_LINKS = 0x20,
  };
  static constexpr uint32_t DEFAULT_BUFFER_SIZE = 0x500000;

  using PathPair = std::pair<YString, YString>;  // path, short name

  YBackupFile();
  YBackupFile(uint32_t mode, const YString& path, uint32_t options);
  YBackupFile(const YBackupFile&) = delete;
  YBackupFile& operator=(const YBackupFile&) = delete;
  // Close, then the reboot-time deletion of the temporary folder and a
  // commit; a failure skips what follows it and is not thrown.
  ~YBackupFile() override;

  // Resets and keeps the short-name key for every short name set.
  void Initialize(uint64_t key);
  // Closes first (ignoring its error). Mode 1 or 3 reads, 2 writes;
  // another mode throws (CRITICAL, 36). A missing entry throws (SUP_EXC,
  // the Win32 error) after "Failed to open file for read ".
  void Open(uint32_t mode, const YString& path, uint32_t options);
  void Reopen();
  // "" when closed; else where the data now lies. A restore then makes
  // the links, short names, times and attributes; its failure is thrown
  // and the next Close tries again.
  YString Close();
  bool IsOpen() const { return m_mode != CLOSED; }

  // Throw (CRITICAL, 36) without a stream manager.
  std::shared_ptr<YStreamInfo> GetNextStream();
  std::shared_ptr<YStreamInfo> AddStream(const YHeapPtr<unsigned char>& header);

  // A volume root never reports the hidden bit.
  uint32_t GetAttributes() const;
  uint64_t GetCreateTime() const;
  uint64_t GetLastAccessTime() const;
  uint64_t GetLastWriteTime() const;
  uint64_t GetChangeTime() const { return m_changeTime; }
  uint64_t GetSize() const { return m_size; }
  uint64_t GetInode() const { return m_inode; }
  // The tag of a reparse point, 0 for none; the single-instance-store tag
  // reads 0 and clears the reparse bit.
  uint32_t GetReparseType();
  uint32_t GetOptions() const { return m_options; }
  uint32_t GetOpenMode() const { return m_mode; }
  void* GetOsHandle() const { return m_handle; }
  YString GetPath() const;
  // Throws (CRITICAL, 36) for an index past the count.
  PathPair GetPath(uint32_t index) const;
  std::vector<PathPair> GetPaths() const { return m_paths; }
  uint32_t GetPathCount() const { return uint32_t(m_paths.size()); }
  YString GetOpenPath() const;
  YShortPathManager& GetShortPathOperations() { return m_shortPaths; }
  YPendingRename& GetPendingRenameOperations() { return m_pendingRenames; }
  // The work buffer, DEFAULT_BUFFER_SIZE bytes.
  unsigned char* GetDataPtr();

  void BuildHardLinkList();
  void BuildShortPathList();

  // Restore side. SetAttributes makes the stream manager, so it comes
  // before the first AddStream.
  void SetAttributes(uint32_t attributes);
  void SetTime(const uint64_t& create, const uint64_t& access, const uint64_t& write);
  void CreateShortFilePath(const YString& shortName);
  // Recorded for Close while a handle is open, else made at once.
  void CreateHardlink(const YString& linkPath, const YString& shortName);
  // The volume's GUID folder of this object, a unique number and the name.
  YString GetTempFilePath(const YString& path);
  void RenameFile(const YString& from, const YString& to);
  // To its folder and a unique number; returns the new path.
  YString RenameFile(const YString& path);
  void DeleteFileAtReboot(const YString& path);
  void MoveFileAtReboot(const YString& source, const YString& destination);
  void TakeOwnershipAndGrantFullRights(const YString& path);

  // Drops the stream manager; an encrypted transfer's error is thrown.
  void DeinitializeIoHandler();
  // Commits the pending renames when there are any.
  void CommitPendingRenameOperations();

 private:
  void InitializeMembers();
  void OpenForRead();
  void OpenForRead_Stage2();
  void* OpenInternal(const YString& path);
  void CloseInternal();
  void CloseInternalHandle();
  void OpenForWrite();
  void* OpenForWriteInternal(const YString& path);
  void GetRidOfTargetFile(const YString& path);
  YString GetNextUniqueIdString();
  void AddSavedTempPath(const YString& folder);
  void CreateHardlinkInternal(const YString& linkPath, const YString& shortName);
  void CreateHardlinkInternalInternal(const YString& link, const YString& target,
                                      const YString& shortName);
  void RestoreOnClose();
  void SetTimeInternal();
  void SetAttributesInternal();
  void InitializeIoHandler();
  void AppendSeparatorToPaths();
  YStreamManager& Manager(const char* function);

  void* m_handle;
  platform::BY_HANDLE_FILE_INFORMATION m_information;
  uint64_t m_inode;
  uint64_t m_size;
  bool m_pathsCollected;
  uint32_t m_reparseTag;
  YPendingRename m_pendingRenames;
  YShortPathManager m_shortPaths;
  YHeapPtr<unsigned char> m_buffer;
  std::shared_ptr<YStreamManager> m_streamManager;
  std::shared_ptr<YStreamInfo> m_currentStream;
  std::vector<PathPair> m_paths;
  YString m_openPath;
  bool m_volumeRoot;
  YString m_tempFolderName;
  uint64_t m_lastUniqueNumber;
  uint32_t m_attributes;
  uint64_t m_createTime;
  uint64_t m_accessTime;
  uint64_t m_writeTime;
  uint64_t m_changeTime;
  YString m_pathAsGiven;
  uint32_t m_mode;
  uint32_t m_lastMode;  // the mode of the last Open, which Close keeps for Reopen
  uint32_t m_options;
  uint64_t m_shortNameKey;
  YString m_savedTempFolder;
};

}  // namespace TQ
