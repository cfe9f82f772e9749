#include "ods++/server/vam/pieces/y_pieces_manager_least.h"

#include "ods++/server/vam/object/y_object_context_base.h"

void YPiecesBackupManager::WaitForCommit() {
  if (m_context) m_context->CheckCancel();
}
