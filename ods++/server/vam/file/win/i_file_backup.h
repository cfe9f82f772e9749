// The object's side of the file backup streams: each "File backup
// stream" runs ProcessFileQueue of the object, which takes one submitted
// file after another, backs up its parent folders when asked, asks the
// pieces backup manager whether the file must be sent, reads it from the
// snapshot as Windows backup streams and hands each stream to the object
// context's header manager. A file that cannot be read is reported and
// skipped when file failures are allowed; otherwise it stops the object.
// Objects of other classes replace single operations and call these.
//
// Every operation takes the stream's own backup context (one thread each)
// and, for one file, the entry it took from the dispatch queue. Nothing
// here takes a lock of its own; the queue, the header manager and the
// pieces manager carry theirs.
//
// Throws TQ::YError: ProcessFileQueue always (the cancellation, the end of
// the queue, its abort or a file's fatal error), after aborting the queue
// with it; BackupFile a file's error when failures are not allowed (the
// queue aborted with it first) and a vanished snapshot's error;
// BackupFileOpen and BackupFileData what the backup file, the header
// manager and the pieces manager raise; GetVssManager (CRITICAL, 36)
// outside a Windows job.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/text/y_string.h"

class YFileBackupContext;
class YFileBackupEntry;
class YVssManager;
namespace TQ {
class YError;
}

class IFileBackupBase {
 public:
  virtual ~IFileBackupBase() {}
};

class IFileBackup : public IFileBackupBase {
 public:
  using StreamContext = std::shared_ptr<YFileBackupContext>;
  using Entry = std::shared_ptr<YFileBackupEntry>;
  // Results of BackupFile and BackupFileOpen; 0 to 3 are the pieces
  // manager's decision.
  enum : uint32_t {
    FILE_UNCHANGED = 0,
    FILE_NEW = 1,
    FILE_CHANGED = 2,
    FILE_HANDLED = 3,
    FILE_FAILED = 4,   // skipped, failures allowed
    FILE_REMOVED = 5,  // reported as removed
  };
  enum : uint32_t {
    DIRECTORY_ATTRIBUTE = 0x10,
    OPEN_WITH_PATHS = 0x10,  // added to the entry's open options
    SHORT_NAME_KEY = 0xFFFFFFFF,
  };

  ~IFileBackup() override {}

  // The body of one stream; returns only by throwing.
  virtual void ProcessFileQueue(const StreamContext& context);
  // Every stream of the open file, then the file closed.
  virtual void BackupFileData(const StreamContext& context, const Entry& entry);
  // One path of the entry (the entry's own or a parent folder of it), or
  // the removal of a kind-5 entry's own path.
  virtual uint32_t BackupFile(const StreamContext& context, const Entry& entry,
                              uint32_t attributes, const TQ::YString& path);
  // A new group, the session check, the open and the file's metadata; 1
  // or 2 when the data must follow.
  virtual uint32_t BackupFileOpen(const StreamContext& context, const Entry& entry,
                                  uint32_t attributes, const TQ::YString& path);
  // The parent folders of the path, nearest first, below the volume root,
  // until one was handled in this session. The volume root itself is not
  // one of them.
  virtual void GetVolumeRelativePath(const StreamContext& context, const Entry& entry,
                                     const TQ::YString& path);
  // 1 MiB parts below the object's LargeFileSize, its LargeFilePartSize
  // from there.
  virtual void SetFilePartSize(const StreamContext& context, const Entry& entry);

  // The part size, then the header manager's file step (timed as the
  // object context's metadata time); the decision.
  uint32_t ProcessFileHeader(const StreamContext& context, const Entry& entry);
  // Waits for the next submitted entry.
  Entry GetNextFileEntry(const StreamContext& context);
  // The object's own snapshot manager in a snapshot writer's context, else
  // the job's.
  YVssManager& GetVssManager(const StreamContext& context);
  // The manager's allowance, or WinPE.
  bool AreFileFailuresAllowed(const StreamContext& context);

 private:
  // What BackupFile does with a file's error: reported and 4 when allowed,
  // else the queue aborted and the error thrown.
  uint32_t FileFailed(const StreamContext& context, const Entry& entry, uint32_t attributes,
                      const TQ::YString& path, const TQ::YError& error);
  void Trace(const StreamContext& context, uint32_t level, const TQ::YString& text);
};
