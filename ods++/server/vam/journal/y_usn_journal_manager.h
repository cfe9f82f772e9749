// The change-journal manager of one object context: for each selected
// volume it reads the volume's change journal from where the last backup
// stopped up to the moment of this backup's snapshot (the third pass), and
// hands back the include rules of every volume whose journal cannot be
// trusted, for a full enumeration (the second pass). It gathers the journal
// state the next backup starts from and writes it into the object XML.
//
// Errors are TQ::YError; a volume's refusal is USN 12011 and ends only that
// volume's third pass (BackupChanges catches it). Initialize, BackupChanges
// and SaveXml run on the object's backup thread; PutToJournalCache and the
// selection queries may be called from the journal reader's threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_nullable.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/filter/y_path_filter.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_queue.h"
#include "sup++/win/y_key_store.h"
#include "sup++/win/y_usn_journal.h"
#include "sup++/win/y_vam_usn_journal_info.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_handle.h"

class YHeaderGroupContext;
class YObjectContext;

class YUsnJournalManager : public TQ::YBase {
 public:
  typedef std::list<std::shared_ptr<TQ::YFileDescriptor>> Descriptors;

  YUsnJournalManager();
  YUsnJournalManager(const YUsnJournalManager& other);
  // Deletes the journal cache.
  ~YUsnJournalManager() override;

  // Loads the selections, dirty paths and journal state of the last backup
  // from the context's object XML, and this backup's selections.
  virtual void Initialize(YObjectContext* context);
  virtual bool IsInitialized() const { return m_initialized; }
  // Called from the file backup streams, several at once.
  virtual void SetFileFailure() { m_fileFailure = true; }
  // Appends to descriptors the rules of every volume that needs the second
  // pass. Throws 12011 before Initialize.
  virtual void BackupChanges(Descriptors& descriptors);
  // The file-failure marker and "JournalInfo" into the object XML's root;
  // nothing before Initialize.
  virtual void SaveXml() const;

  void DisableThirdPass(bool disable) { m_thirdPassDisabled = disable; }
  // A mount path without trailing separator.
  void DisableThirdPass(const TQ::YString& volume) { m_disabledVolume = volume; }
  // Whether the path lies on a volume whose changes came from the journal.
  bool IsRecordInJournaledVolume(const TQ::YString& path) const;

  bool HasFileFailure() const { return m_fileFailure; }
  bool IsThirdPassDisabled() const { return m_thirdPassDisabled; }
  const TQ::YString& GetDisabledThirdPassVolume() const { return m_disabledVolume; }

 protected:
  // The include rule that selects a volume-relative path ("\dir\name"),
  // empty when excluded or unselected; *userExcluded becomes true when a
  // user exclusion decided.
  virtual std::shared_ptr<TQ::YFileDescriptor> GetPathSelection(const TQ::YVolume& volume,
                                                                const TQ::YString& path,
                                                                bool* userExcluded) const;
  // The include rule of this backup's own selections (no dirty path)
  // that selects the path.
  std::shared_ptr<TQ::YFileDescriptor> GetUserSelection(const TQ::YVolume& volume,
                                                        const TQ::YString& path) const;
  // The user exclusion covering the path, passing over dirty-path rules.
  virtual std::shared_ptr<TQ::YFileDescriptor> GetPathDeSelectionThirdPass(
      const TQ::YVolume& volume, const TQ::YString& path) const;
  // The snapshot path of a live path (of this job's snapshot set).
  virtual TQ::YString GetSnapPath(const TQ::YString& path) const;
  virtual const TQ::YPathFilter::VolumeSelections& GetSelections() const {
    return m_currentSelections;
  }

  // One volume's third pass; every refusal throws.
  void BackupVolumeChanges(const TQ::YVolume& volume);
  // The journal's state now, its next USN moved to the end of this
  // backup's range (the snapshot's moment).
  YVamOfsJournaledVolumeInfo GetJournaledVolumeInfo(const TQ::YVolume& volume) const;
  // Where the last backup stopped; throws when the journal no longer
  // continues it.
  int64_t GetNextUsnToBackup(const TQ::YVolume& volume,
                             const YVamOfsJournaledVolumeInfo& current) const;
  // Replaces the journal cache by a new, empty store in the file index's
  // folder.
  void OpenJournalCache();
  // Parent and file reference as stored (8 or 16 bytes each), the name's
  // bytes, then 1 for a change that takes the name away, else 0.
  static std::string JournalCacheKey(const TQ::YUsnJournal::UsnRecord& record);
  // True when the record's key was new to the cache (it is now).
  bool PutToJournalCache(const TQ::YUsnJournal::UsnRecord& record);
  // The directories created, deleted or renamed in the range, and those the
  // last backup left dirty, resolved as wholes against the snapshot.
  void ProcessDirtyPaths(const TQ::YVolume& volume, TQ::YWinUtil::YWinHandle& snapshot,
                         const TQ::YUsnJournal::UsnQuery& query);
  // Every change record of the range, first of its key only, handed to
  // three workers that back the file up again or report it removed.
  void ProcessChanges(const TQ::YVolume& volume, TQ::YWinUtil::YWinHandle& snapshot,
                      const TQ::YUsnJournal::UsnQuery& query);

  // The record queue between the journal readers and the workers.
  typedef std::shared_ptr<TQ::YHeapPtr<unsigned char>> RecordEntry;
  void InitializeJournalQueue(const unsigned long& count);
  // The producer: a record new to the journal cache takes a free entry,
  // waiting while none is free.
  void QueueChangeRecord(const TQ::YUsnJournal::UsnRecord& record);
  // After a read that ended well: waits until the workers took every
  // record, then ends the queue.
  void DeinitializeJournalQueue();
  // After a failure: every waiter of the queue gets the error.
  void DeinitializeJournalQueue(const TQ::YError& error);

  // Backs the snapshot path up under the descriptor's rules (a directory
  // with everything below it).
  virtual void ProcessModifiedFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                   const TQ::YString& path) const;
  // Submits the snapshot path as removed.
  virtual void ProcessRemovedFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                  const TQ::YString& path, bool isDirectory) const;
  // What the server is told of a path backed up before: excluded now, or
  // removed (through the context's header manager).
  virtual void SignalFileExcluded(const TQ::YString& livePath) const;
  virtual void SignalFileRemoved(const std::shared_ptr<YHeaderGroupContext>& group,
                                 const TQ::YString& path, bool isDirectory) const;
  // The job's live path of a snapshot path.
  virtual TQ::YString GetOriginalPath(const TQ::YString& snapshotPath) const;

  // A dirty path's node keeps the tag of the first rule added at it.
  static TQ::YNullable<bool> KeepFirstTag(const TQ::YPathFilterNode* node,
                                          const TQ::YNullable<bool>& tag);

  struct ChangePass;
  struct DirtyPass;
  void ChangeWorker(ChangePass& pass);
  void HandleChangeRecord(ChangePass& pass, const TQ::YUsnJournal::UsnRecord& record,
                          TQ::YHeapPtr<unsigned char>& buffer);
  void DecideChange(ChangePass& pass, const TQ::YUsnJournal::UsnRecord& record,
                    const TQ::YString& path, const TQ::YString& recordPath, const char* fixCase);
  void CollectDirtyPath(DirtyPass& pass, const TQ::YUsnJournal::UsnRecord& record);
  void ResolveDirtyPath(DirtyPass& pass, const TQ::YPathFilterNode& node);
  bool RemoveStaleChild(DirtyPass& pass, const TQ::YString& path);
  bool RemoveChildOfFile(DirtyPass& pass, const TQ::YString& dirtySnapshotPath,
                         const TQ::YString& path);
  void SignalChildRemoved(DirtyPass& pass, const char* text, const TQ::YString& path);

  // "Volume <mount path>" + text.
  void VolumeTrace(uint32_t level, const TQ::YVolume& volume, const TQ::YString& text) const;

  bool m_initialized;
  std::atomic<bool> m_fileFailure;
  bool m_thirdPassDisabled;
  TQ::YString m_disabledVolume;
  YObjectContext* m_objectContext;
  TQ::YPathFilter m_pathFilter;
  TQ::YPathFilter::VolumeSelections m_lastSelections;
  TQ::YPathFilter::VolumeSelections m_currentSelections;
  TQ::YPathFilter::VolumeSelections m_lastDirtyPaths;
  YVamUsnJournalInfo m_lastJournalInfo;
  YVamUsnJournalInfo m_journalInfo;
  std::list<TQ::YVolume> m_journaledVolumes;
  TQ::YKeyStore m_journalCache;
  // The store's look-up and write are two steps: one key put by two reader
  // threads at once must be new to one of them only. A key's stripe is
  // chosen by its hash, so other keys go on in parallel.
  std::array<std::mutex, 16> m_journalCacheLocks;
  TQ::YQueue<RecordEntry> m_recordQueue;
};
