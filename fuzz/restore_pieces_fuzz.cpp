// Reads arbitrary bytes as piece lists of SEND_PIECES of a restore, the
// stream `ktspeer restore` sends. The first two bytes give the length of a
// file's metadata header and the third its stamps; the target wraps that
// header in well-formed pieces (so that its end is reached), with the
// bytes after it as a stream's name. The rest is a piece list as it
// stands. Each list is taken as the agent does before anything touches a
// file: the whole list checked first, then each piece copied into a buffer
// of its own size, checked against its own lengths and shown as the trace
// shows it; a file's metadata stream is collected into its header (within
// the largest header a restore takes), whose end checks the header's
// words, applies a folder rename and confines every path. A path that
// passes lies on D: below r.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/restore_fuzz_support.h"
#include "ods++/server/vam/header/piece/piece_read.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "sup++/core/y_error.h"
#include "sup++/file/path_confinement.h"
#include "sup/core/memory.h"

namespace {

using namespace restore_fuzz;

const bool g_memory = PrvInitMemoryList() == 0;

// The end of a file's metadata: the words, the rename, the paths.
void EndMetadata(YVamHeader& header, TQ::YPathConfinement& confinement) {
  header.CheckWords();
  header.RelocateFilePaths("C:\\data\\", "D:\\r", true);
  if (header.Cast<_tagVAM_FILE_METADATA_BASE>()->signature != VAM_FILE_METADATA_SIGNATURE_WINDOWS)
    return;
  const std::pair<TQ::YString, TQ::YString> primary = header.GetPathList();
  if (!confinement.Check(primary.first)) CheckConfined(primary.first);
  for (const std::pair<TQ::YString, TQ::YString>& entry : header.GetPathEntries())
    if (!confinement.Check(entry.first)) CheckConfined(entry.first);
}

void Put32(std::vector<uint8_t>& piece, size_t at, uint32_t value) {
  memcpy(&piece[at], &value, sizeof value);
}

// One piece of a file's first group: header words, then the body.
std::vector<uint8_t> Piece(uint32_t type, uint32_t dataType, uint32_t flags, size_t bodySize) {
  std::vector<uint8_t> piece(sizeof(_tagVAM_PIECE_HDR) + bodySize, 0);
  auto* header = reinterpret_cast<_tagVAM_PIECE_HDR*>(piece.data());
  header->type = type;
  header->size = static_cast<uint32_t>(piece.size());
  header->groupId = 1;
  header->flags = flags;
  header->dataType = dataType;
  return piece;
}

// The metadata stream of header and a named stream, as a server sends it.
std::vector<uint8_t> WellFormed(const uint8_t* bytes, size_t length, uint8_t flags,
                                const uint8_t* name, size_t nameLength) {
  YVamHeader header;
  if (length) header.CopyAndResize(bytes, static_cast<uint32_t>(length));
  StampWords(header, flags);
  std::vector<uint8_t> run;
  const auto add = [&run](const std::vector<uint8_t>& piece) {
    run.insert(run.end(), piece.begin(), piece.end());
  };
  add(Piece(VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_FILE, VAM_PIECE_FLAG_GROUP_START,
            VAM_PIECE_DATA_BEGIN_SIZE - sizeof(_tagVAM_PIECE_HDR)));
  std::vector<uint8_t> data = Piece(VAM_PIECE_TYPE_DATA_DATA, VAM_DATA_TYPE_FILE, 0,
                                    VAM_PIECE_DATA_DATA_SIZE - sizeof(_tagVAM_PIECE_HDR) + length);
  Put32(data, offsetof(_tagVAM_PIECE_DATA_DATA_HDR, cData), static_cast<uint32_t>(length));
  if (length) memcpy(&data[VAM_PIECE_DATA_DATA_SIZE], header.GetBlock(), length);
  add(data);
  add(Piece(VAM_PIECE_TYPE_DATA_END, VAM_DATA_TYPE_FILE, 0,
            VAM_PIECE_DATA_END_SIZE - sizeof(_tagVAM_PIECE_HDR)));
  std::vector<uint8_t> begin =
      Piece(VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, 0,
            VAM_PIECE_DATA_BEGIN_SIZE - sizeof(_tagVAM_PIECE_HDR) + nameLength);
  Put32(begin, offsetof(_tagVAM_PIECE_DATA_BEGIN_HDR, nameLength),
        static_cast<uint32_t>(nameLength));
  if (nameLength) memcpy(&begin[VAM_PIECE_DATA_BEGIN_SIZE], name, nameLength);
  add(begin);
  return run;
}

// One piece list through the agent's reading of it.
void TakeRun(const uint8_t* data, size_t size, TQ::YPathConfinement& confinement) {
  try {
    TQ::YVariableStructureParser pieces =
        ParsePieceRun(data, static_cast<uint32_t>(size), "RestorePiecesFuzz");
    YVamHeader header;
    while (const _tagVAM_PIECE_HDR* record = pieces.GetNext<const _tagVAM_PIECE_HDR>()) {
      uint32_t length = 0;
      memcpy(&length, reinterpret_cast<const uint8_t*>(record) + offsetof(_tagVAM_PIECE_HDR, size),
             sizeof length);
      // The incoming queue keeps each piece in a buffer of its own.
      std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(record),
                                reinterpret_cast<const uint8_t*>(record) + length);
      const auto* piece = reinterpret_cast<const _tagVAM_PIECE_HDR*>(copy.data());
      try {
        if (piece->flags & VAM_PIECE_FLAG_GROUP_START) header.Resize(0, false);
        CheckPiece(piece, length);
        PieceToString(piece);
        const bool metadata = piece->dataType == VAM_DATA_TYPE_FILE;
        if (piece->type == VAM_PIECE_TYPE_DATA_BEGIN && !metadata) {
          const auto* begin = reinterpret_cast<const _tagVAM_PIECE_DATA_BEGIN_HDR*>(piece);
          if (begin->nameLength) {
            const TQ::YString name = PieceText(piece, VAM_PIECE_DATA_BEGIN_SIZE, begin->nameLength);
            if (TQ::YPathConfinement::IsPlainName(name))
              Check(strchr(name.c_str(), '\\') == nullptr && strchr(name.c_str(), '/') == nullptr);
          }
        } else if (piece->type == VAM_PIECE_TYPE_DATA_DATA && metadata) {
          const auto* body = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece);
          if (uint64_t{header.Size()} + body->cData > YVamHeader::kMaxSize) continue;
          header.Add(copy.data() + VAM_PIECE_DATA_DATA_SIZE, body->cData);
        } else if (piece->type == VAM_PIECE_TYPE_DATA_END && metadata) {
          EndMetadata(header, confinement);
        }
      } catch (const TQ::YError&) {
        header.Resize(0, false);
      }
    }
  } catch (const TQ::YError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_memory || size < 3 || size > (1 << 20)) return 0;
  TQ::YPathConfinement confinement(Identity);
  confinement.AddRoot("D:\\r");
  const size_t wrapped = std::min<size_t>(size - 3, data[0] | size_t{data[1]} << 8);
  const uint8_t* header = data + 3;
  // The stream name: up to 16 bytes after the header.
  const size_t nameLength = std::min<size_t>(size - 3 - wrapped, 16);
  const std::vector<uint8_t> run =
      WellFormed(header, wrapped, data[2], header + wrapped, nameLength);
  TakeRun(run.data(), run.size(), confinement);
  const size_t rest = 3 + wrapped + nameLength;
  TakeRun(data + rest, size - rest, confinement);
  return 0;
}
