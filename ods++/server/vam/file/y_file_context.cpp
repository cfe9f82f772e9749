/*
 * Sets up the state a file stream thread carries and clears the restore form between files. The
 * restore constructor and StartGroup both run Reset, which closes whatever is still open, using
 * CloseBackupFile for the backup file. A file left open by its group is therefore closed when the
 * next group starts, and its close errors are dropped there; a direct call of CloseBackupFile lets
 * them through.
 */
#include "ods++/server/vam/file/y_file_context.h"

#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_error.h"

YFileContext::YFileContext(uint32_t streamNumber, YFileManager* fileManager,
                           YObjectContextBase* objectContext, YFileDispatchQueue* dispatchQueue)
    : YHeaderGroupContext(objectContext),
      m_streamNumber(streamNumber),
      m_fileManager(fileManager),
      m_dispatchQueue(dispatchQueue) {}

YFileContext::~YFileContext() {}

YFileRestoreContext::YFileRestoreContext(uint32_t streamNumber, YFileRestoreManager* restoreManager,
                                         YObjectContextBase* objectContext,
                                         YFileDispatchQueue* dispatchQueue)
    : YFileContext(streamNumber, restoreManager, objectContext, dispatchQueue),
      m_currentPiece(nullptr),
      m_fileMetadataHeader("Vam: Base header memory pointer"),
      m_streamHeader("Vam win32 stream header buffer"),
      m_currentSubGroup(NONE),
      m_currentStreamType(NONE),
      m_skippedGroup(NONE),
      m_currentDataType(NONE),
      m_restoreManager(restoreManager),
      m_pieceDataCache("Vam piece data cache"),
      m_streamWritten(0),
      m_countedSize(0) {
  Reset();
}

YFileRestoreContext::~YFileRestoreContext() {}

uint32_t YFileRestoreContext::StartGroup() {
  Reset();
  return GetGroupId();
}

// Leaves m_streamWritten, m_countedSize and m_refusedPath as they are.
void YFileRestoreContext::Reset() {
  m_currentDataType = NONE;
  m_currentSubGroup = NONE;
  m_currentStreamType = NONE;
  m_skippedGroup = NONE;
  m_fileMetadataHeader.Resize(0, false);
  m_targetPath = "";
  // A file that cannot be closed must not stop the next one.
  try {
    CloseBackupFile();
  } catch (const TQ::YError&) {
  }
  // A separate try, so a failed close of the backup file does not skip this one.
  try {
    m_plainFile.Close();
  } catch (const TQ::YError&) {
  }
}

void YFileRestoreContext::CloseBackupFile() {
  m_currentStream.reset();
  m_backupFile.Close();
  // Only raised here: one file with committed renames marks the whole object, and later files
  // without any do not clear it.
  if (m_backupFile.GetPendingRenameOperations().GetLastCommittedCount() != 0 && m_objectContext)
    m_objectContext->m_restoreRebootPending = true;
}
