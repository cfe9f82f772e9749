/*
 * Carries an object's files from the dispatch queue to the header manager. ProcessFileQueue takes
 * an entry, sends its parent folders when asked, then the file, and puts the entry back for reuse.
 * BackupFile opens a path, gets a decision from the header step and sends the data for a new or
 * changed file. The stream's context carries the open file and the part size between these steps,
 * so their order matters. A file's error becomes a result when failures are allowed; otherwise it
 * aborts the queue and leaves through ProcessFileQueue.
 */
#include "ods++/server/vam/file/win/i_file_backup.h"

#include <cmath>
#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/file/y_file_backup_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_com.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/threads.h"
#include "sup++/core/y_error.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/trace/trace.h"

#if KT_VAM_WINVER >= 0x600
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#endif

namespace {

const char kSource[] = "ods++/server/vam/file/win/i_file_backup.cpp";
constexpr uint64_t kSmallFilePartSize = 1048576;
// Turns thread times into seconds: 25000000 units are 2.5 CPU seconds.
constexpr double kTimeUnitsPerSecond = 10000000.0;

TQ::YString Number(double value) { return TQ::YUtil::NumberToString(value); }
TQ::YString Number(uint64_t value) { return TQ::YUtil::NumberToString(value); }

// Without its trailing backslashes.
TQ::YString Bare(const TQ::YString& path) { return TQ::YUtil::RemovePathSep(path, "\\"); }

// The folder that holds the path, without a trailing backslash ("C:\a"
// for "C:\a\b\", "C:" for "C:\a"); empty when the path has no folder.
TQ::YString ParentFolder(const TQ::YString& path) {
  // The inner Bare makes the last name the part that is removed; with a trailing backslash left
  // on, the text after the last separator would be empty and the walk would not move up.
  return Bare(TQ::YUtil::RemoveFileFromPath(Bare(path), "\\"));
}

bool IsWinpeMode() { return VssIsWinpeMode(); }

// The queue lengths a stream saw when it took its entries: count, running
// mean and sum of squared deviations.
struct QueueLengths {
  uint64_t count = 0;
  double mean = 0;
  double squares = 0;

  // Updates mean and squares without keeping the samples. For 2, 4, 6 the mean goes 2, 3, 4 and
  // squares goes 0, 2, 8. The last step has delta = 6 - 3 = 3 and adds (6 - 4) * 3 = 6, so delta
  // must be taken before the mean moves and the other factor after it.
  void Add(double sample) {
    ++count;
    if (count == 1) {
      mean = sample;
      squares = 0;
      return;
    }
    const double delta = sample - mean;
    mean += delta / count;
    squares += (sample - mean) * delta;
  }
  // Divides by count - 1, so 8 over three samples gives 2; below two samples it answers 0 instead
  // of dividing by zero.
  double Deviation() const { return count > 1 ? std::sqrt(squares / (count - 1)) : 0; }
};

}  // namespace

void IFileBackup::Trace(const StreamContext& context, uint32_t level, const TQ::YString& text) {
  // Leaves before the class name and the number are formatted. The caller has built the text by
  // then, whatever the level.
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s [%s] %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
      Number(uint64_t{context->GetStreamNumber()}).c_str(), text.c_str());
}

void IFileBackup::ProcessFileQueue(const StreamContext& context) {
  YObjectContextBase& objectContext = *context->GetObjectContext();
  context->m_backupFile.Initialize(SHORT_NAME_KEY);
  TQ::YCycleTimer work;
  QueueLengths lengths;
  try {
    // The normal end arrives as an error as well, so the handler below writes the statistics for a
    // good run too.
    for (;;) {
      const Entry entry = GetNextFileEntry(context);
      lengths.Add(context->m_dispatchQueue->GetUsedCount());
      objectContext.CheckCancel();
      // Started after the take and marked before the entry goes back, so waiting on the queue is
      // not counted as work.
      const uint64_t start = TQ::YCycleTimer::Now();
      // The folders go first, and with the same entry, so they reach the header manager ahead of
      // the file inside them.
      if (entry->m_backupParentFolders) GetVolumeRelativePath(context, entry, entry->m_path);
      BackupFile(context, entry, entry->m_attributes, entry->m_path);
      work.MarkWithStats(start);
      // Reached for a skipped file too, since BackupFile reports that as a result. After an error
      // the entry is not put back; the abort below is what ends a wait for it.
      context->m_dispatchQueue->PutFreeEntry(entry, true);
    }
  } catch (const TQ::YError& error) {
    if (TQ::ClassTraceOn(PERFORMANCE_THREAD)) {
      const TQ::YString name = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this));
      const auto line = [&name](const TQ::YString& text) {
        Msg(PERFORMANCE_THREAD, "%s %s", name.c_str(), text.c_str());
      };
      line("ObjectBackupFiles streamId " + Number(uint64_t{context->GetStreamNumber()}) +
           " (excludes (de)queue times): " + work.GetText());
      line("Used entry queue length stats: N = " + Number(lengths.count) +
           " mean = " + Number(lengths.mean) + " std dev = " + Number(lengths.Deviation()));
      uint64_t kernel = 0, user = 0;
      // Reads the times of the calling thread, so it has to run here on the stream's own thread.
      platform::GetThreadTimes(&kernel, &user);
      line("Kernel time = " + Number(kernel / kTimeUnitsPerSecond) +
           " CPU seconds.  User time = " + Number(user / kTimeUnitsPerSecond) + " CPU seconds.");
    }
    // Any error that ends this stream, the end of the data included, is left in the queue for
    // those who use it next.
    context->m_dispatchQueue->Abort(error);
    throw;
  }
}

IFileBackup::Entry IFileBackup::GetNextFileEntry(const StreamContext& context) {
  // The queue holds the base type, so an entry of another kind gives null here and raises 36
  // instead of being used.
  Entry entry =
      std::dynamic_pointer_cast<YFileBackupEntry>(context->m_dispatchQueue->GetUsedEntry(true));
  if (!entry)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "IFileBackup::GetNextFileEntry", "Not a file backup entry", VamDriver());
  return entry;
}

uint32_t IFileBackup::BackupFile(const StreamContext& context, const Entry& entry,
                                 uint32_t attributes, const TQ::YString& path) {
  YObjectContextBase& objectContext = *context->GetObjectContext();
  try {
    // The removal applies to the entry's own path alone. For a removed C:\a\b whose parents are
    // wanted, C:\a is still backed up as usual and C:\a\b is marked.
    if (entry->m_kind != YFileBackupEntry::KIND_BACKUP && path == entry->m_path) {
      const TQ::YString original =
          GetVssManager(context).GetOriginalPath(entry->m_descriptor, entry->m_path);
      Trace(context, VAM_STRM, "Marking file as removed " + original);
      objectContext.m_headerManager.SignalFileRemoved(context, original, entry->m_isFolder);
      return FILE_REMOVED;
    }
    Trace(context, VAM_STRM, "Backing up file " + path);
    const uint32_t result = BackupFileOpen(context, entry, attributes, path);
    // Unchanged and handled paths end here without data.
    if (result == FILE_NEW || result == FILE_CHANGED) BackupFileData(context, entry);
    return result;
  } catch (const TQ::YError& error) {
    // Comes before the failure is judged: when this raises, the error passes by FileFailed and
    // ends the stream even if file failures are allowed. Otherwise a lost snapshot would be
    // skipped file by file.
    if (entry->m_descriptor)
      GetVssManager(context).CheckSnapshotPresent(entry->m_descriptor->GetVolume());
    return FileFailed(context, entry, attributes, path, error);
  } catch (...) {
    Trace(context, CRITICAL, "Caught exception not of type YError!");
    // Gives a foreign exception a YError form, so that it takes the same allowed or fatal route as
    // other file errors.
    const TQ::YError error(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                           "IFileBackup::BackupFile", VamDriver());
    return FileFailed(context, entry, attributes, path, error);
  }
}

uint32_t IFileBackup::FileFailed(const StreamContext& context, const Entry& entry,
                                 uint32_t attributes, const TQ::YString& path,
                                 const TQ::YError& error) {
  YObjectContextBase& objectContext = *context->GetObjectContext();
  if (!AreFileFailuresAllowed(context)) {
    context->m_fileManager->AbortDispatchQueue(error);
    // Throws the given error explicitly. For a converted foreign exception, a bare rethrow would
    // send on the original exception instead, which ProcessFileQueue does not catch.
    throw TQ::YError(error);
  }
  Trace(context, VAM_STRM, "Failed to backup file " + path + " " + error.GetSummary());
  // An error raised while reporting is dropped, so a file that may be skipped does not become
  // fatal through its report.
  try {
    // The path that failed: a parent folder of the entry's file fails as
    // itself, not as the file.
    const TQ::YString original = GetVssManager(context).GetOriginalPath(entry->m_descriptor, path);
    objectContext.m_headerManager.SignalFileError(context, original, attributes, error);
  } catch (const TQ::YError&) {
  }
  // Null when the object context is of another class; then there is no journal manager to tell.
  auto* windows = dynamic_cast<YObjectContext*>(&objectContext);
  if (windows && windows->m_usnJournalManager.IsInitialized()) {
    Trace(context, VAM_STRM,
          "Disabling third pass for next run on object " +
              objectContext.m_object->GetDisplayName() + " due to file failure");
    windows->m_usnJournalManager.SetFileFailure();
  }
  return FILE_FAILED;
}

uint32_t IFileBackup::BackupFileOpen(const StreamContext& context, const Entry& entry,
                                     uint32_t attributes, const TQ::YString& path) {
  YObjectContextBase& objectContext = *context->GetObjectContext();
  context->StartGroup();
  const TQ::YString original = GetVssManager(context).GetOriginalPath(path);
  // Asked before the open, so a path already handled in this session is not opened again. The same
  // result stops the walk over the parent folders.
  if (objectContext.m_piecesManager.Cast<YPiecesBackupManager>()->CheckFileInSession(original) ==
      FILE_HANDLED)
    return FILE_HANDLED;
  // The extra option is joined for this call and not stored, so the entry's own options stay as
  // submitted for its other paths.
  context->m_backupFile.Open(TQ::YBackupFile::READ_FOR_BACKUP, path,
                             entry->m_openOptions | OPEN_WITH_PATHS);
  return ProcessFileHeader(context, entry);
}

uint32_t IFileBackup::ProcessFileHeader(const StreamContext& context, const Entry& entry) {
  YObjectContextBase& objectContext = *context->GetObjectContext();
  // Set before SignalFile, which receives the context with the part size in it.
  SetFilePartSize(context, entry);
  const uint64_t start = TQ::YCycleTimer::Now();
  const uint32_t result = objectContext.m_headerManager.SignalFile(
      context, entry->m_descriptor, context->m_backupFile, objectContext.m_jobContext);
  objectContext.m_open.Mark(start);
  return result;
}

void IFileBackup::BackupFileData(const StreamContext& context, const Entry& entry) {
  YObjectContextBase& objectContext = *context->GetObjectContext();
  YHeaderManager& header = objectContext.m_headerManager;
  TQ::YBackupFile& file = context->m_backupFile;
  try {
    Trace(context, VAM_PIECES, "Backing up file data for file " + file.GetPath());
    std::shared_ptr<TQ::YStreamInfo> previous;
    // Each end is signalled one round late, because whether a stream was the last is known when
    // the next one is asked for. Two streams A and B give: begin and data A, end A (false), begin
    // and data B, end B (true). A file without streams signals nothing.
    while (std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream()) {
      if (previous) header.SignalStreamEnd(context, previous, false);
      header.SignalStreamBegin(context, stream);
      header.SignalStreamData(context, stream);
      objectContext.CheckCancel();
      previous = stream;
    }
    if (previous) header.SignalStreamEnd(context, previous, true);
    const uint64_t start = TQ::YCycleTimer::Now();
    file.Close();
    objectContext.m_close.Mark(start);
  } catch (const TQ::YError& error) {
    try {
      // The context's file object serves the next path too, so it is closed on failure as well. An
      // error from this close is dropped to let the first one through.
      file.Close();
    } catch (const TQ::YError&) {
    }
    throw TQ::YError(error);
  }
}

void IFileBackup::GetVolumeRelativePath(const StreamContext& context, const Entry& entry,
                                        const TQ::YString& path) {
  const TQ::YString root = TQ::YUtil::AppendPathSep(TQ::YWinUtil::GetVolumeFromPath(path), "\\");
  const TQ::YString bareRoot = Bare(root);
  // The path itself is checked but not backed up here; the volume root
  // ends the walk before it is backed up.
  TQ::YString current = path;
  // For C:\a\b\f the rounds see C:\a\b\f (skipped), C:\a\b, C:\a and then C:, which ends the walk.
  for (bool first = true;; first = false, current = ParentFolder(current)) {
    // Has to precede the length check: "C:" is the root without its backslash and shorter than
    // "C:\", so it would otherwise be traced as an error.
    if (Bare(current) == bareRoot) return;
    // Stops a path that went past the root without matching it, such as an empty one, which has no
    // parent left to reach.
    if (current.size() < root.size()) {
      Trace(context, CRITICAL,
            "Path " + current + "(Originally: " + path + ") is shorter than volume path " + root);
      return;
    }
    // A handled folder ends the walk, and the ones above it are not looked at. An unchanged or
    // failed folder does not end it.
    if (!first && BackupFile(context, entry, DIRECTORY_ATTRIBUTE, current) == FILE_HANDLED) return;
  }
}

void IFileBackup::SetFilePartSize(const StreamContext& context, const Entry& entry) {
  const YObjectContextBase& objectContext = *context->GetObjectContext();
  // A file of exactly m_largeFileSize already gets the large part size. Parent folders are sent
  // with the size of the entry's file.
  context->m_partSize = entry->m_size < objectContext.m_largeFileSize
                            ? static_cast<uint32_t>(kSmallFilePartSize)
                            : objectContext.m_largeFilePartSize;
}

YVssManager& IFileBackup::GetVssManager(const StreamContext& context) {
  YObjectContextBase* objectContext = context->GetObjectContext();
  return YHeaderManager::ServingVssManager(objectContext, objectContext->m_jobContext,
                                           "IFileBackup::GetVssManager");
}

bool IFileBackup::AreFileFailuresAllowed(const StreamContext& context) {
  // In WinPE mode the manager's refusal has no effect, so FileFailed skips the file instead of
  // aborting.
  return context->m_fileManager->GetAllowFileFailures() || IsWinpeMode();
}
