// Stand-in for the write data thread until local piece writes exist: it
// takes what the write queue holds back to its free list and ends at the
// queue's end of data.
#include "ods++/client/y_ent_ods_vam_backup_object.h"

namespace ODS {

void YEntOdsVamBackupObject::WriteData_Thread(TQ::YThread* thread) {
  try {
    while (!thread->IsTerminated())
      m_writeQueue.PutFreeEntry(m_writeQueue.GetUsedEntry(true), true);
  } catch (const TQ::YError& error) {
    // 67: complete and empty; an abort while asked to stop is the owner's.
    if (error.GetCcode() == 67 || thread->IsTerminated()) return;
    throw;
  }
}

}  // namespace ODS
