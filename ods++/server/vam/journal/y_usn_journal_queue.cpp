// The record queue between the journal readers and the change workers, and
// the hand-off of a verdict to the object's backup: back a path up again,
// or submit it as removed.
#include <cstdint>
#include <memory>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/file/y_file_backup_manager.h"
#include "ods++/server/vam/file/y_file_entry.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/types.h"

// Reset comes first, so entries left from an earlier run do not add to the new ones. The count
// bounds how many records can be in flight: with 8 entries, a ninth new record waits until a
// worker gives one back.
void YUsnJournalManager::InitializeJournalQueue(const unsigned long& count) {
  m_recordQueue.Reset();
  for (unsigned long i = 0; i < count; ++i)
    m_recordQueue.PutFreeEntry(
        std::make_shared<TQ::YHeapPtr<unsigned char>>("USN Record Queue Entry"), true);
}

void YUsnJournalManager::QueueChangeRecord(const TQ::YUsnJournal::UsnRecord& record) {
  // The cache is asked before an entry is taken, so a repeated key returns without waiting for a
  // buffer or using one up.
  if (!PutToJournalCache(record)) return;
  RecordEntry entry = m_recordQueue.GetFreeEntry(true);
  // Records vary in length, so the recycled entry is resized to this one. It must be filled before
  // PutUsedEntry shows it to a worker.
  entry->CopyAndResize(record.Get(), record.GetRecordLength());
  m_recordQueue.PutUsedEntry(entry, false);
}

void YUsnJournalManager::DeinitializeJournalQueue() {
  // Completing comes before Clear; the other way round, records still queued would be dropped
  // unprocessed.
  m_recordQueue.SetComplete(true, true);
  m_recordQueue.Clear();
}

void YUsnJournalManager::DeinitializeJournalQueue(const TQ::YError& error) {
  // Waiters get the error first, then the records nobody will handle any more are dropped.
  m_recordQueue.Abort(error);
  m_recordQueue.Clear();
}

void YUsnJournalManager::ProcessModifiedFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                             const TQ::YString& path) const {
  // The local shared pointer keeps the context alive for the whole backup call.
  std::shared_ptr<YObjectContext> context = m_objectContext->GetContextPtr();
  context->m_object->BackupFileDescriptorAtPath(context, descriptor, path, 0, UINT64_MAX);
}

void YUsnJournalManager::ProcessRemovedFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                                            const TQ::YString& path, bool isDirectory) const {
  // The attributes carry just the directory bit, or 0 for a file; nothing else about the removed
  // path is passed on.
  m_objectContext->m_fileManager.Cast<YFileBackupManager>()->SubmitFile(
      descriptor, path, 0, isDirectory ? uint32_t(FILE_ATTRIBUTE_DIRECTORY) : 0u, false,
      YFileBackupEntry::KIND_REMOVED, isDirectory, 0);
}

void YUsnJournalManager::SignalFileExcluded(const TQ::YString& livePath) const {
  m_objectContext->m_headerManager.SignalFileExcluded(livePath);
}

void YUsnJournalManager::SignalFileRemoved(const std::shared_ptr<YHeaderGroupContext>& group,
                                           const TQ::YString& path, bool isDirectory) const {
  m_objectContext->m_headerManager.SignalFileRemoved(group, path, isDirectory);
}

TQ::YString YUsnJournalManager::GetOriginalPath(const TQ::YString& snapshotPath) const {
  // With no object context, or a job context of another type, job is null and the path comes back
  // unchanged.
  auto* job = m_objectContext ? dynamic_cast<YJobContext*>(m_objectContext->m_jobContext) : nullptr;
  return job ? job->VssMgr().GetOriginalPath(snapshotPath) : snapshotPath;
}
