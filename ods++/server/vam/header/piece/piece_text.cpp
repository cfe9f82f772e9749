/*
 * Builds the one-line trace text of a piece from name tables and its header fields. The table
 * index is the numeric value, and Named turns gaps and values past the end into the unknown text.
 * PieceToString starts from PieceHeaderToString and adds the data size and hash text for the two
 * types that carry them. The header is copied whole without looking at the size word, so the
 * caller must pass at least 76 readable bytes.
 */
#include "ods++/server/vam/header/piece/piece_text.h"

#include <cstring>

#include "ods++/server/vam/header/piece/piece_read.h"
#include "sup++/util/number_string.h"

using TQ::YString;
using TQ::YUtil::NumberToString;

namespace {

YString Unknown(uint32_t value) { return "unknown(" + NumberToString(value) + ")"; }

// The name of value in a table, or the fallback text.
template <size_t N>
YString Named(const char* const (&names)[N], uint32_t value) {
  // The range test comes first so that the table is not read past its end; the null test catches
  // gaps such as piece type 4.
  if (value < N && names[value]) return names[value];
  return Unknown(value);
}

// Position is the type value, so the null at 4 must stay to keep info-file-error at 5 and finalize
// at 10.
const char* const kPieceTypes[] = {
    "data-begin",   "data-end",           "data-hash",         "data-data",
    nullptr,        "info-file-error",    "info-file-removed", "info-stats",
    "info-warning", "info-file-excluded", "finalize",
};
const char* const kDataTypes[] = {"object", "windows-win32-stream", "apple",
                                  "file",   "windows-encrypted",    "linux"};
const char* const kObjectStreams[] = {"attributes", "xml", "xml"};
const char* const kFileStreams[] = {"windows-metadata", "unix-metadata"};
const char* const kWin32Streams[] = {
    "invalid",       "data",     "ea-data",      "security-data", "alternate-data", "link",
    "property-data", "objectid", "reprase-data", "sparse-block",  "txfs-data"};

}  // namespace

YString PieceTypeToString(uint32_t type) { return Named(kPieceTypes, type); }

YString DataTypeToString(uint32_t dataType) { return Named(kDataTypes, dataType); }

YString StreamTypeToString(uint32_t dataType, uint32_t streamType) {
  switch (dataType) {
    case VAM_DATA_TYPE_OBJECT:
      return Named(kObjectStreams, streamType);
    case VAM_DATA_TYPE_WINDOWS_WIN32_STREAM:
      // The number stays in front even when the name is known or missing: 4 gives
      // "4-alternate-data" and 11 gives "11-unknown(11)".
      return NumberToString(streamType) + "-" + Named(kWin32Streams, streamType);
    case VAM_DATA_TYPE_FILE:
      return Named(kFileStreams, streamType);
    case VAM_DATA_TYPE_WINDOWS_ENCRYPTED:
      return NumberToString(streamType) + "-data";
    case VAM_DATA_TYPE_APPLE:
    case VAM_DATA_TYPE_LINUX:
      return "data";
    default:
      // The data type is reported here, not the stream type, because without it the stream number
      // has no table.
      return Unknown(dataType);
  }
}

YString PieceHeaderToString(const _tagVAM_PIECE_HDR* piece) {
  const _tagVAM_PIECE_HDR h = *piece;  // packed fields read by value
  YString text = PieceTypeToString(h.type);
  text += ":Size-" + NumberToString(h.size);
  text += ":Flags-" + NumberToString(h.flags);
  text += YString(":Skip-") + (h.skip ? "1" : "0");
  text += ":Group-" + NumberToString(h.groupId);
  text += ":SubGroup-" + NumberToString(h.subGroupId);
  text += ":SequenceId-" + NumberToString(h.sequenceId);
  // The association joins the sequence id with a dash, so id 6 associated with 7 reads
  // "SequenceId-6-7".
  if (h.association != VAM_PIECE_NO_ASSOCIATION) text += "-" + NumberToString(h.association);
  // Data and stream types are printed for the data pieces only; an info piece can hold 0xFFFFFFFF
  // there, which would print as unknown.
  if (h.type <= VAM_PIECE_TYPE_DATA_DATA) {
    text += ":" + DataTypeToString(h.dataType);
    text += ":" + StreamTypeToString(h.dataType, h.streamType);
    text += ":Offset-" + NumberToString(h.offset, true);
  }
  return text;
}

YString PieceToString(const _tagVAM_PIECE_HDR* piece) {
  YString text = PieceHeaderToString(piece);
  const uint32_t type = piece->type;
  if (type != VAM_PIECE_TYPE_DATA_HASH && type != VAM_PIECE_TYPE_DATA_DATA) return text;
  // Both bodies put cData at 76 and the hash text at 80.
  const auto* data = reinterpret_cast<const _tagVAM_PIECE_DATA_HASH_HDR*>(piece);
  // With a size word below 80 the data size counts as 0 and PieceText returns an empty text, so
  // the line ends in ":DataSize-0:".
  const uint32_t cData =
      piece->size >= offsetof(_tagVAM_PIECE_DATA_HASH_HDR, dataHash) ? uint32_t{data->cData} : 0;
  text += ":DataSize-" + NumberToString(cData);
  text +=
      ":" + PieceText(piece, offsetof(_tagVAM_PIECE_DATA_HASH_HDR, dataHash), VAM_PIECE_HASH_FIELD);
  return text;
}
