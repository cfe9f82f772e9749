// The change pass of one volume: two journal readers put every record new
// to the journal cache into the record queue, three workers find each
// record's path in the snapshot and decide whether the file is backed up
// again, reported removed, announced as newly excluded, or ignored.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/types.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_thread_group.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"

namespace {

const char kPrefix[] = "YUsnJournalManager:";
// The queue is bounded and its entries are reused: a worker takes a used entry, handles the record
// in it and then returns it as a free one.
constexpr unsigned long kQueueEntries = 500;
constexpr size_t kWorkers = 3;
constexpr size_t kReaders = 2;
// Every reason but the close bit.
constexpr uint32_t kChangeReasons = 0x7FFFFFFF;
constexpr uint32_t kPathBufferSize = 65640;

TQ::YString Hex(uint32_t value) { return TQ::YUtil::NumberToString(value, true); }

// A version 3 reference is 128 bits wide, so its high half is printed ahead of the low one; for
// other versions the low half is the whole number.
TQ::YString Reference(const TQ::YUsnJournal::UsnFileReferenceNumber& reference) {
  TQ::YString text = TQ::YUtil::NumberToString(reference.low, true);
  if (reference.majorVersion == 3) text = TQ::YUtil::NumberToString(reference.high, true) + text;
  return text;
}

// Leaves the queue aborted on every way out, so no worker waits in it while
// the group stops them.
template <typename Queue>
class QueueEnd {
 public:
  explicit QueueEnd(Queue& queue) : m_queue(queue) {}
  ~QueueEnd() { m_queue.Clear(); }

 private:
  Queue& m_queue;
};

}  // namespace

// One instance is shared by reference among the three workers and must outlive them. Nothing but
// the two counters changes while they run, which is why those are atomic and the rest needs no
// lock.
struct YUsnJournalManager::ChangePass {
  const TQ::YVolume& volume;
  void* snapshot;
  const TQ::YUsnJournal::UsnQuery& query;
  TQ::YString mount;
  // The volume's snapshot root without trailing separator.
  TQ::YString snapshotRoot;
  std::atomic<uint32_t> modified{0};
  std::atomic<uint32_t> removed{0};
};

void YUsnJournalManager::ProcessChanges(const TQ::YVolume& volume,
                                        TQ::YWinUtil::YWinHandle& snapshot,
                                        const TQ::YUsnJournal::UsnQuery& query) {
  VolumeTrace(USN, volume, ": Begin 3rd pass ProcessChanges.");
  InitializeJournalQueue(kQueueEntries);
  // The pass is declared outside the block that holds the thread group, because the workers keep a
  // reference to it and the counters are read after the group is gone.
  ChangePass pass{volume, static_cast<void*>(snapshot), query, volume.GetPrimaryMountPath(),
                  TQ::YUtil::RemovePathSep(GetSnapPath(volume.GetGuidPath()), "\\")};
  {
    TQ::YThreadGroup<std::shared_ptr<TQ::YThread>> group;
    // Declared after the group, so it is destroyed first: the queue is cleared, and waiting
    // workers are released, before the group's destructor deals with its threads. Swapping the two
    // declarations would let the group stop threads that still wait in the queue.
    const QueueEnd<decltype(m_recordQueue)> end(m_recordQueue);
    for (size_t i = 0; i < kWorkers; ++i)
      group.AddThread(std::make_shared<TQ::YThread>([this, &pass] { ChangeWorker(pass); },
                                                    "ProcessChanges: " + pass.mount),
                      true);
    VolumeTrace(USN, volume, ": Begin processing changed items");
    try {
      // The workers already run at this point, so the readers can fill the queue while it is being
      // emptied. The call covers the whole range of the query, and its return means that no more
      // records will come.
      TQ::YUsnJournal::IterateJournalRecords(
          volume, query, kChangeReasons,
          [this](const TQ::YUsnJournal::UsnRecord& record) { QueueChangeRecord(record); },
          kReaders);
    } catch (const TQ::YError& error) {
      // The error is stored in the queue before it is thrown on, so that workers find it through
      // CheckError and don't take the end of the queue for a normal end of data.
      DeinitializeJournalQueue(error);
      throw;
    }
    // Marks the normal end of the data. It has to come before the wait below, since a worker
    // leaves its loop only when the queue ends or fails.
    DeinitializeJournalQueue();
    group.WaitForAll(0, false);
  }
  YVamDatabaseProcedures::SyncDatabase(m_objectContext);
  VolumeTrace(USN, volume,
              ": Modified or new items added: " + TQ::YUtil::NumberToString(pass.modified.load()));
  VolumeTrace(USN, volume, ": Items removed: " + TQ::YUtil::NumberToString(pass.removed.load()));
  VolumeTrace(USN, volume, ": End 3rd pass ProcessChanges for volume: " + pass.mount);
}

void YUsnJournalManager::ChangeWorker(ChangePass& pass) {
  // Each worker has a path buffer of its own and reuses it for record after record, so parallel
  // path lookups don't overwrite each other's result.
  TQ::YHeapPtr<unsigned char> buffer(kPathBufferSize, "USN Path Buffer");
  for (;;) {
    RecordEntry entry;
    try {
      if (m_recordQueue.IsAborted()) return;
      // Waits for a record and throws when none will come, so the regular end of a worker also
      // passes through the catch block below.
      entry = m_recordQueue.GetUsedEntry(true);
    } catch (const TQ::YError&) {
      // The end of the data or the queue's end: only an error a reader or
      // another worker stored ends this worker with it.
      m_recordQueue.CheckError();
      return;
    }
    try {
      HandleChangeRecord(
          pass, TQ::YUsnJournal::UsnRecord(static_cast<const uint8_t*>(entry->GetVoidPtr())),
          buffer);
    } catch (const TQ::YError& error) {
      // Aborting the queue with the error ends the other workers too: their next CheckError
      // reports it. The entry in hand isn't returned in this case, as the queue is finished.
      m_recordQueue.Abort(error);
      throw;
    }
    // The record was built on the entry's memory, so the entry may be refilled only after
    // HandleChangeRecord is done with it.
    m_recordQueue.PutFreeEntry(entry, true);
  }
}

void YUsnJournalManager::HandleChangeRecord(ChangePass& pass,
                                            const TQ::YUsnJournal::UsnRecord& record,
                                            TQ::YHeapPtr<unsigned char>& buffer) {
  // Statistics are set only when the context's job is a YJobContext; the cast gives null
  // otherwise. Three workers report here, so the positions needn't arrive in rising order.
  if (auto* job = dynamic_cast<YJobContext*>(m_objectContext->m_jobContext))
    job->SetUsnStats(pass.mount, {pass.query.startUsn, pass.query.endUsn}, record.GetUsn());
  if (TQ::ClassTraceOn(USN_RECORD)) {
    // The name length is in bytes and the name has no terminator, so it is copied by count: 16
    // bytes make 8 UTF-16 units.
    const std::u16string name(record.GetFileName(), record.GetFileNameLength() / 2);
    VolumeTrace(USN_RECORD, pass.volume,
                ": USN RECORD " + TQ::YUtil::NumberToString(record.GetUsn()) + ":\t" +
                    Reference(record.GetFileReferenceNumber()) + "\t" +
                    Reference(record.GetParentFileReferenceNumber()) + "\t" +
                    Hex(record.GetReason()) + "\t" + TQ::YString(name.c_str()));
  }
  uint32_t links = 0;
  const char16_t* found =
      TQ::YUsnJournal::GetPathFromUsnRecord(pass.snapshot, record, buffer, links);
  // Without a path in the snapshot no rule can be looked up, so the record is dropped, with
  // nothing backed up or reported removed for it.
  if (!found) {
    VolumeTrace(USN_DETAIL, pass.volume, ": Ignoring USN journal entry we can't find a path for.");
    return;
  }
  const TQ::YString path(found);
  // With at most one link the record's path is the file's only name, and the hard link list
  // needn't be read.
  if (links <= 1) {
    DecideChange(pass, record, path, path, "ProcessChanges: UNEXCLUDED->EXCLUDED fix (case 2): ");
    return;
  }
  // Each name of the file is selected or not on its own; the names are
  // read in the snapshot, where the path was found.
  for (const TQ::YString& name :
       TQ::YFileUtil::GetHardlinkListNoException(pass.snapshotRoot + path))
    DecideChange(pass, record, name, path, "ProcessChanges: UNEXCLUDED->EXCLUDED fix (case 1): ");
}

void YUsnJournalManager::DecideChange(ChangePass& pass, const TQ::YUsnJournal::UsnRecord& record,
                                      const TQ::YString& path, const TQ::YString& recordPath,
                                      const char* fixLine) {
  const TQ::YVolume& volume = pass.volume;
  const bool isDirectory = record.GetFileAttributes() & FILE_ATTRIBUTE_DIRECTORY;
  // The path is relative to the volume and brings its own leading separator, which is why the root
  // is kept without a trailing one: root plus "\docs\a.txt".
  const TQ::YString snapshotPath = pass.snapshotRoot + path;
  bool userExcluded = false;
  // This asks the manager's filter, which by now also holds the dirty paths as exclusions. What
  // lies below such a directory gets no descriptor here, as the dirty-path pass has dealt with it.
  const std::shared_ptr<TQ::YFileDescriptor> descriptor =
      GetPathSelection(volume, path, &userExcluded);
  if (descriptor) {
    const TQ::YString reason = " (reason: " + Hex(record.GetReason()) + ")";
    // The snapshot, not the live volume, decides between backup and removal: a file deleted after
    // the snapshot was taken is still backed up.
    const bool exists = isDirectory ? TQ::YFileUtil::DoesDirExistCaseSensitive(snapshotPath)
                                    : TQ::YFileUtil::DoesFileExistCaseSensitive(snapshotPath);
    if (exists) {
      VolumeTrace(USN, volume, ": Modified path exists; backing up: " + path + reason);
      // Directories are passed on with a trailing separator and files without one, here and for
      // removals.
      ProcessModifiedFile(descriptor, isDirectory ? snapshotPath + "\\" : snapshotPath);
      ++pass.modified;
    } else {
      VolumeTrace(USN, volume, ": Path no longer exists; deleting: " + path + reason);
      ProcessRemovedFile(descriptor, isDirectory ? snapshotPath + "\\" : snapshotPath, isDirectory);
      ++pass.removed;
    }
    return;
  }
  bool excluded = userExcluded;
  // The second test runs only if the lookup didn't already report a user exclusion. It takes the
  // record's own path, which for a file with several links can differ from the name being decided.
  if (!excluded && GetPathDeSelectionThirdPass(volume, recordPath)) {
    excluded = true;
    TQ::ClassTrace(USN_DETAIL, kPrefix, (fixLine + recordPath).c_str());
  }
  if (excluded &&
      GetPathSelection(volume, TQ::YUtil::RemoveFileFromPath(path, "\\"), nullptr) != nullptr) {
    // Backed up before, excluded now: the server drops it.
    if (TQ::YFileUtil::DoesFileExist(snapshotPath)) {
      // The announcement names the live path: mount "C:\" and path "\docs\a.txt" give
      // "C:\docs\a.txt", with the separator dropped from the mount so that it isn't doubled.
      const TQ::YString live = TQ::YUtil::RemovePathSep(pass.mount, "\\") + path;
      TQ::ClassTrace(VAM_EXCLUDE, kPrefix,
                     ("ProcessChanges: Volume " + pass.mount + ": File excluded " + live).c_str());
      SignalFileExcluded(live);
    }
    return;
  }
  VolumeTrace(USN_DETAIL, volume, ": Unselected, modified path ignored: " + path);
}
