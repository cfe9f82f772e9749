/*
 * Checks reads against the piece's size word and trims text so that it does not end inside a UTF-8
 * character.
 */
#include "ods++/client/vam_piece_reader.h"

#include <string>

#include "ods++/server/vam/header/piece/piece_read.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamObject";

// The length of text without a UTF-8 sequence that the bound cut short.
size_t WholeCharacters(const std::string& text) {
  size_t end = text.size();
  size_t lead = end;
  while (lead > 0 && (static_cast<uint8_t>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  // Empty text, or text of continuation bytes alone, has no lead byte to judge by and stays as it
  // is.
  if (lead == 0) return end;
  const uint8_t first = static_cast<uint8_t>(text[lead - 1]);
  const size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  // Text ending in E2 82 has two of the three bytes E2 calls for, so it is cut before E2.
  return end - (lead - 1) < need ? lead - 1 : end;
}

}  // namespace

void YVamPieceReader::Require(uint32_t size) const {
  if (m_piece == nullptr || m_piece->size < size)
    TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, m_function);
}

TQ::YString YVamPieceReader::Text(uint32_t offset, uint32_t fieldLength) const {
  std::string text = PieceText(m_piece, offset, fieldLength);
  text.resize(WholeCharacters(text));
  return TQ::YString(std::move(text));
}
