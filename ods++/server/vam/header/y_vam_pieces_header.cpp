/*
 * Starts a piece in a reusable buffer: sizes it, zeroes its leading bytes and fills the common
 * header from the group context.
 */
#include "ods++/server/vam/header/y_vam_pieces_header.h"

#include <algorithm>
#include <cstring>

#include "ods++/server/vam/header/y_header_group_context.h"

_tagVAM_PIECE_HDR* YVamPiecesHeader::Initialize(YHeaderGroupContext& context, uint32_t size,
                                                uint32_t clearSize, uint32_t type,
                                                uint32_t dataType, uint32_t streamType,
                                                uint64_t sequenceId) {
  Resize(size, false);
  // Keeps the memset inside the buffer when clearSize exceeds size: 200 against 100 clears 100.
  const uint32_t cleared = std::min(clearSize, size);
  if (cleared) std::memset(At(0, cleared), 0, cleared);
  _tagVAM_PIECE_HDR* header = Header();
  // Or-ed into flags, so clearSize has to cover the header, or bits of the buffer's previous piece
  // would survive.
  if (context.TakeGroupStart()) header->flags |= VAM_PIECE_FLAG_GROUP_START;
  header->magic = VAM_PIECE_MAGIC;
  header->type = type;
  header->size = size;
  header->groupId = context.GetGroupId();
  header->streamNumber = context.GetStreamNumber();
  header->subGroupId = context.GetSubGroupId();
  header->sequenceId = sequenceId;
  header->dataType = dataType;
  header->streamType = streamType;
  header->offset = context.GetStreamOffset();
  header->association = VAM_PIECE_NO_ASSOCIATION;
  return header;
}
