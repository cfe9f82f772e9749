// The restore manager's side of SEND_PIECES as far as it is built: it
// queues whole pieces.
#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/pieces/y_pieces_manager_least.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {
const char kSource[] = "ods++/server/vam/pieces/y_pieces_commands_least.cpp";
}  // namespace

void YPiecesRestoreManager::SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& view) {
  const _tagSVC_VAM_SEND_PIECES* packet = view.GetCommand();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
  const uint32_t length = packet->header.commandLength;
  for (uint32_t at = VAM_SEND_PIECES_LENGTH; at < length;) {
    _tagVAM_PIECE_HDR header;
    if (length - at < sizeof header)
      TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YPiecesRestoreManager::SendPieces", VamDriver());
    std::memcpy(&header, bytes + at, sizeof header);
    if (header.size < sizeof header || header.size > length - at)
      TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YPiecesRestoreManager::SendPieces", VamDriver());
    auto piece = std::make_shared<TQ::YHeapPtr<unsigned char>>(static_cast<const void*>(bytes + at),
                                                               header.size, "Vam: Incoming piece");
    QueueIncomingPiece(piece);
    at += header.size;
  }
  view.Resize(sizeof(_tagSYSCMD_HDR));
}
