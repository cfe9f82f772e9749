// Text forms of pieces for the trace. An unnamed value prints as
// "unknown(<value>)". PieceToString reads body fields only within the
// piece's size word and ends the hash text at its 74-byte field.
#pragma once

#include <cstdint>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/text/y_string.h"

TQ::YString PieceTypeToString(uint32_t type);
TQ::YString DataTypeToString(uint32_t dataType);
TQ::YString StreamTypeToString(uint32_t dataType, uint32_t streamType);
// Type, size, flags, skip, group, sub-group and sequence id; the
// association when there is one; for data pieces the data and stream type
// texts and the offset in hexadecimal.
TQ::YString PieceHeaderToString(const _tagVAM_PIECE_HDR* piece);
// The header text; for data-hash and data-data pieces the data size and
// the hash text after it.
TQ::YString PieceToString(const _tagVAM_PIECE_HDR* piece);
