// The buffer in which one piece is built: a piece header and its body.
#pragma once

#include <cstdint>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_heap_ptr.h"

class YHeaderGroupContext;

class YVamPiecesHeader : public TQ::YHeapPtr<unsigned char> {
 public:
  YVamPiecesHeader() : TQ::YHeapPtr<unsigned char>("Vam: Pieces header memory pointer") {}

  // Resizes the buffer to size bytes of zeroes and fills the header from
  // the context (group, stream number, sub-group, stream offset, the group
  // start flag when it is the group's first piece); no association.
  // Returns the header. Throws what the resize throws.
  _tagVAM_PIECE_HDR* Initialize(YHeaderGroupContext& context, uint32_t size, uint32_t type,
                                uint32_t dataType, uint32_t streamType, uint64_t sequenceId) {
    return Initialize(context, size, size, type, dataType, streamType, sequenceId);
  }
  // As above, but only the first clearSize bytes are zeroed: for a piece
  // whose caller fills the rest, or cuts the piece to what it filled,
  // before it goes anywhere (a data piece is a megabyte).
  _tagVAM_PIECE_HDR* Initialize(YHeaderGroupContext& context, uint32_t size, uint32_t clearSize,
                                uint32_t type, uint32_t dataType, uint32_t streamType,
                                uint64_t sequenceId);

  _tagVAM_PIECE_HDR* Header() { return Cast<_tagVAM_PIECE_HDR>(); }
  // The body at offset, offset + length inside the buffer (else 36).
  unsigned char* At(uint32_t offset, uint32_t length) {
    return RawOffset<unsigned char>(offset, length);
  }
};
