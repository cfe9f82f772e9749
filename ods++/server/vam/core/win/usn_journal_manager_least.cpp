/*
 * Appends the context's files to back up after whatever the caller's list already holds; without a
 * context it adds nothing.
 */
#include "ods++/server/vam/core/win/usn_journal_manager_least.h"

#include "ods++/server/vam/object/win/y_object_context.h"

void YUsnJournalManager::BackupChanges(
    std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors) {
  if (!m_context) return;
  descriptors.insert(descriptors.end(), m_context->m_filesToBackup.begin(),
                     m_context->m_filesToBackup.end());
}
