// Reads of one piece of a pieces buffer that came from the agent, bounded
// by the piece's size word: a field that does not lie wholly within it
// throws TQ::YError (CRITICAL, 36) naming the caller's function, and a
// text ends at its NUL, its field or the size word, cut at a whole UTF-8
// character.
#pragma once

#include <cstdint>
#include <cstring>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/text/y_string.h"

class YVamPieceReader {
 public:
  YVamPieceReader(const _tagVAM_PIECE_HDR* piece, const char* function)
      : m_piece(piece), m_function(function) {}

  // The piece holds at least size bytes.
  void Require(uint32_t size) const;

  template <typename T>
  T Read(uint32_t offset) const {
    Require(offset + uint32_t{sizeof(T)});
    T value;
    memcpy(&value, Bytes() + offset, sizeof(T));
    return value;
  }

  TQ::YString Text(uint32_t offset, uint32_t fieldLength) const;

 private:
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(m_piece); }

  const _tagVAM_PIECE_HDR* m_piece;
  const char* m_function;
};
