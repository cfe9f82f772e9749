// Stand-ins for the getter and sender bodies until the piece flow exists:
// the sender returns entries to the pool without a request, and the getter
// ends at once.
#include "ods++/client/y_ent_ods_vam_backup_object.h"

namespace ODS {

void YEntOdsVamBackupObject::GetPieces_Thread(TQ::YThread*) {}

void YEntOdsVamBackupObject::Send_Thread(TQ::YThread* thread) {
  while (!thread->IsTerminated()) {
    EntryPtr entry;
    try {
      entry = m_sendQueue.GetUsedEntry(true);
    } catch (const TQ::YError&) {
      // The owner aborts the queue to end the wait.
      if (thread->IsTerminated()) return;
      throw;
    }
    entry->Resize(0, false);
    m_getQueue.PutFreeEntry(entry, true);
  }
}

}  // namespace ODS
