// The backup pieces manager's side of SEND_PIECES as far as it is built:
// the content-hash answers are applied.
#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/pieces/y_pieces_manager_least.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_variable_structure_parser.h"
#include "sup/trace/trace.h"

namespace {
const char kSource[] = "ods++/server/vam/pieces/y_pieces_commands_least.cpp";
}  // namespace

void YPiecesBackupManager::SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(request.GetCommand());
  const uint32_t length = request.GetCommandLength();
  // The whole list is checked before any answer is applied.
  TQ::YVariableStructureParser pieces(offsetof(_tagVAM_PIECE_HDR, size),
                                      bytes + VAM_SEND_PIECES_LENGTH,
                                      length - VAM_SEND_PIECES_LENGTH, false);
  while (const _tagVAM_PIECE_HDR* piece = pieces.GetNext<const _tagVAM_PIECE_HDR>()) {
    if (piece->size < sizeof(_tagVAM_PIECE_HDR))
      TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YPiecesBackupManager::SendPieces", "Piece shorter than its header",
                     VamDriver());
  }
  m_store.ProcessSkipList(pieces);
  request.Resize(sizeof(_tagSYSCMD_HDR));
}
