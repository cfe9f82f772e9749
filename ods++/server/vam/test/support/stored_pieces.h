// The pieces an object context's backup pieces manager has queued, taken
// off its store in queue order, with readers of the fields the tests look
// at (by value: the pieces are packed records).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/y_object_context_base.h"

struct StoredPiece {
  std::vector<uint8_t> bytes;

  const _tagVAM_PIECE_HDR& header() const {
    return *reinterpret_cast<const _tagVAM_PIECE_HDR*>(bytes.data());
  }
  uint32_t type() const { return header().type; }
  template <typename T>
  T At(size_t offset) const {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
  }
  // The NUL-terminated text at an offset (info pieces' paths, hashes).
  std::string Text(size_t offset) const {
    if (offset >= bytes.size()) return std::string();
    const char* text = reinterpret_cast<const char*>(&bytes[offset]);
    return std::string(text, strnlen(text, bytes.size() - offset));
  }
};

// Empties the store's used list.
inline std::vector<StoredPiece> TakeStoredPieces(YObjectContextBase& context) {
  std::vector<StoredPiece> pieces;
  for (const YPieceEntry& entry : context.m_piecesManager->GetPiecesStore().GetUsedEntries()) {
    const auto* bytes = static_cast<const uint8_t*>(entry->GetBlock());
    const uint32_t size = reinterpret_cast<const _tagVAM_PIECE_HDR*>(bytes)->size;
    pieces.push_back(StoredPiece{std::vector<uint8_t>(bytes, bytes + size)});
  }
  return pieces;
}

// The paths of the taken pieces of one info type (the path at 76, or at
// 340 in a file-error piece).
inline std::vector<std::string> StoredPaths(const std::vector<StoredPiece>& pieces, uint32_t type) {
  std::vector<std::string> paths;
  for (const StoredPiece& piece : pieces)
    if (piece.type() == type)
      paths.push_back(piece.Text(type == VAM_PIECE_TYPE_INFO_FILE_ERROR ? 340 : 76));
  return paths;
}
