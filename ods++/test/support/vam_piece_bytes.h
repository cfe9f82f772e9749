// Pieces as the agent sends them, file records as the caller adds them,
// and reads of the recorded requests, for the transfer objects' tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dtb/test/support/scripted_service.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_heap_ptr.h"

// A piece of size bytes with its header filled; zeros after it.
inline std::vector<uint8_t> Piece(uint32_t type, uint32_t size, uint64_t sequenceId = 0) {
  std::vector<uint8_t> bytes(size, 0);
  _tagVAM_PIECE_HDR header{};
  header.magic = VAM_PIECE_MAGIC;
  header.type = type;
  header.size = size;
  header.sequenceId = sequenceId;
  memcpy(bytes.data(), &header, std::min<size_t>(size, sizeof header));
  return bytes;
}

// A data-hash or data-data piece announcing data bytes of data.
inline std::vector<uint8_t> DataPiece(uint32_t type, uint32_t data, uint32_t size) {
  std::vector<uint8_t> bytes = Piece(type, size);
  memcpy(bytes.data() + offsetof(_tagVAM_PIECE_DATA_HASH_HDR, cData), &data, sizeof data);
  return bytes;
}

// One reply's run of pieces.
inline std::vector<uint8_t> Pieces(std::initializer_list<std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> run;
  for (const std::vector<uint8_t>& piece : pieces)
    run.insert(run.end(), piece.begin(), piece.end());
  return run;
}

inline TQ::YHeapPtr<unsigned char> Record(const char* text) {
  return TQ::YHeapPtr<unsigned char>(static_cast<const void*>(text),
                                     static_cast<uint32_t>(strlen(text)), "test record");
}

// The value at offset of a recorded request; zero beyond its end.
template <typename T>
T At(const SentCommand& sent, size_t offset) {
  T value{};
  if (offset + sizeof value <= sent.bytes.size())
    memcpy(&value, sent.bytes.data() + offset, sizeof value);
  return value;
}

inline size_t Count(const std::vector<uint32_t>& ids, uint32_t id) {
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
}
