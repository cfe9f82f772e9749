// Whether a SEND_PIECES request carries the finalize piece: the pieces are
// walked by their size words, a size of 0 ending the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ods++/client/vam_commands.h"

inline bool SendPiecesHoldFinalize(const _tagSYSCMD_HDR* packet) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
  size_t at = offsetof(_tagSVC_VAM_SEND_PIECES, request.pieces);
  while (at + 12 <= packet->commandLength) {
    uint32_t word[3];
    memcpy(word, bytes + at, sizeof word);
    if (word[1] == VAM_PIECE_TYPE_FINALIZE) return true;
    if (word[2] == 0) break;
    at += word[2];
  }
  return false;
}
