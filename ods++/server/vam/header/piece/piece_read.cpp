/*
 * Checks the lengths that pieces state about themselves before their fields are used. CheckPiece
 * goes from the outside in: the bytes at hand must hold the header, then the size word, and the
 * size word must cover the type's fixed part and the body's own length. NextPiece applies that
 * piece by piece to an offset the caller keeps, while ParsePieceRun walks a whole run once and
 * hands back the rewound parser. PieceText takes the size word as given, so a piece should have
 * been checked before its text is read.
 */
#include "ods++/server/vam/header/piece/piece_read.h"

#include <cstring>
#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup/trace/trace.h"

using TQ::YString;
using TQ::YUtil::NumberToString;

namespace {

[[noreturn]] void RaiseBadPiece(uint32_t line, const _tagVAM_PIECE_HDR* piece, const char* what,
                                uint64_t needed, uint32_t available) {
  const YString info = YString("Piece of type ") + NumberToString(uint32_t{piece->type}) + " " +
                       what + " " + NumberToString(needed) + " bytes, has " +
                       NumberToString(available);
  TQ::YRaiseInfo(CRITICAL, 36, 0, line, "PieceRead", "CheckPiece", info.c_str());
}

}  // namespace

uint32_t PieceMinimumSize(uint32_t type) {
  switch (type) {
    case VAM_PIECE_TYPE_DATA_BEGIN:
      return VAM_PIECE_DATA_BEGIN_SIZE;
    case VAM_PIECE_TYPE_DATA_END:
      return VAM_PIECE_DATA_END_SIZE;
    case VAM_PIECE_TYPE_DATA_HASH:
      return VAM_PIECE_DATA_HASH_SIZE;
    case VAM_PIECE_TYPE_DATA_DATA:
      return VAM_PIECE_DATA_DATA_SIZE;
    case VAM_PIECE_TYPE_INFO_FILE_ERROR:
      return VAM_PIECE_INFO_FILE_ERROR_SIZE;
    case VAM_PIECE_TYPE_INFO_FILE_REMOVED:
    case VAM_PIECE_TYPE_INFO_FILE_EXCLUDED:
      return VAM_PIECE_INFO_PATH_SIZE;
    case VAM_PIECE_TYPE_INFO_STATS:
      return VAM_PIECE_INFO_STATS_SIZE;
    case VAM_PIECE_TYPE_INFO_WARNING:
      return VAM_PIECE_INFO_WARNING_SIZE;
    // A type without a case needs its header only, so a type unknown here still passes CheckPiece
    // once its size word reaches 76.
    default:
      return sizeof(_tagVAM_PIECE_HDR);
  }
}

void CheckPiece(const _tagVAM_PIECE_HDR* piece, uint32_t available) {
  if (available < sizeof(_tagVAM_PIECE_HDR))
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "PieceRead", "CheckPiece",
                   ("Piece header needs 76 bytes, has " + std::to_string(available)).c_str());
  // The size word may be read only now that the header is known to lie within the available bytes.
  const uint32_t size = piece->size;
  if (size > available) RaiseBadPiece(__LINE__, piece, "claims", size, available);
  const uint32_t minimum = PieceMinimumSize(piece->type);
  if (size < minimum) RaiseBadPiece(__LINE__, piece, "needs", minimum, size);
  if (piece->type == VAM_PIECE_TYPE_DATA_BEGIN) {
    const auto* begin = reinterpret_cast<const _tagVAM_PIECE_DATA_BEGIN_HDR*>(piece);
    // Added in 64 bits: a nameLength of 0xFFFFFFFF plus 88 would wrap to 87 in 32 bits and pass
    // the comparison below.
    const uint64_t end = uint64_t{VAM_PIECE_DATA_BEGIN_SIZE} + begin->nameLength;
    if (end > size) RaiseBadPiece(__LINE__, piece, "names a stream in", end, size);
  } else if (piece->type == VAM_PIECE_TYPE_DATA_DATA) {
    const auto* data = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece);
    const uint64_t end = uint64_t{VAM_PIECE_DATA_DATA_SIZE} + data->cData;
    if (end > size) RaiseBadPiece(__LINE__, piece, "carries data in", end, size);
  }
}

const _tagVAM_PIECE_HDR* NextPiece(const uint8_t* run, uint32_t length, uint32_t* offset) {
  if (*offset >= length) return nullptr;
  const auto* piece = reinterpret_cast<const _tagVAM_PIECE_HDR*>(run + *offset);
  // A raised error leaves *offset on the failing piece, and a size word of 0 stops here instead of
  // being returned without end.
  CheckPiece(piece, length - *offset);
  *offset += piece->size;
  return piece;
}

TQ::YVariableStructureParser ParsePieceRun(const uint8_t* run, uint32_t length,
                                           const char* function) {
  TQ::YVariableStructureParser pieces(offsetof(_tagVAM_PIECE_HDR, size), run, length, false);
  uint64_t walked = 0;
  while (const _tagVAM_PIECE_HDR* piece = pieces.GetNext<const _tagVAM_PIECE_HDR>()) {
    // Only the header size is tested in this walk; minimums by type and lengths inside the body
    // are left to CheckPiece.
    if (piece->size < sizeof(_tagVAM_PIECE_HDR))
      TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "PieceRead", function,
                     ("Piece " + NumberToString(pieces.GetCurrentIndex()) + " of " +
                      NumberToString(piece->size) + " bytes is shorter than its header")
                         .c_str());
    walked += piece->size;
  }
  // The parser leaves a tail of up to 8 bytes unread.
  if (walked != length)
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "PieceRead", function,
                   ("Piece list of " + NumberToString(length) + " bytes ends in " +
                    NumberToString(length - walked) + " bytes that hold no piece")
                       .c_str());
  // The walk used up the index, so it goes back to the first piece for the caller.
  pieces.ResetIndex();
  return pieces;
}

YString PieceText(const _tagVAM_PIECE_HDR* piece, uint32_t offset, uint32_t fieldLength) {
  const uint32_t size = piece->size;
  if (offset >= size) return YString();
  uint32_t room = size - offset;
  // A fieldLength of 0 sets no limit of its own. With size 90 and offset 76 the room is 14 bytes,
  // and a field of 5 cuts it to 5.
  if (fieldLength && fieldLength < room) room = fieldLength;
  const char* text = reinterpret_cast<const char*>(piece) + offset;
  return YString(std::string(text, strnlen(text, room)));
}
