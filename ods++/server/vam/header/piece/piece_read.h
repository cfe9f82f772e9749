// Reading pieces that came from a peer: a piece is trusted only as far as
// its size word, and the size word only as far as the bytes that hold it.
// Failures throw TQ::YError (CRITICAL, 36) after tracing what was wrong.
#pragma once

#include <cstdint>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_variable_structure_parser.h"
#include "sup++/text/y_string.h"

// The fixed part a piece of that type needs (76 for types without a body).
uint32_t PieceMinimumSize(uint32_t type);

// Checks that the piece lies within available bytes and that its body's
// own lengths (name length, data size) lie within its size word. Both
// forms of data-data sizes (154 + cData and cData + 155) pass, and so do
// data-begin sizes 88 + nameLength and 89 without a name.
void CheckPiece(const _tagVAM_PIECE_HDR* piece, uint32_t available);

// The next piece of a run of length bytes at *offset, checked, with
// *offset moved past it; null when *offset is at the end.
const _tagVAM_PIECE_HDR* NextPiece(const uint8_t* run, uint32_t length, uint32_t* offset);

// The pieces of a run that a peer sent, walked whole before any is used:
// every record must hold its 76-byte header within its size word, and the
// records must fill the run exactly (a size word of 0, a piece past the
// run or a tail too short for a header fails). The parser indexes run.
TQ::YVariableStructureParser ParsePieceRun(const uint8_t* run, uint32_t length,
                                           const char* function);

// The text at offset of a piece, ended by its NUL, by its field of
// fieldLength bytes or by the size word, whichever comes first; empty when
// offset lies at or beyond the size word.
TQ::YString PieceText(const _tagVAM_PIECE_HDR* piece, uint32_t offset, uint32_t fieldLength);
