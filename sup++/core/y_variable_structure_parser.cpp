/*
 * Splits a buffer into records up front and then hands out pointers to them in order. Initialize
 * resets the earlier state, checks the record bounds and collects the start addresses; NextEntry
 * only steps through that list. The pointers lead into the caller's buffer.
 */
#include "sup++/core/y_variable_structure_parser.h"

#include <cstring>

#include "sup++/core/y_error.h"
#include "sup/core/status.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\YVariableStructureParser";
const char kInitialize[] = "TQ::YVariableStructureParser::Initialize";

}  // namespace

YVariableStructureParser::YVariableStructureParser()
    : YBase("YVariableStructureParser", true),
      m_data(nullptr),
      m_length(0),
      m_layout(0),
      m_fixed(false),
      m_position(0),
      m_index(0),
      m_count(0) {}

// Delegates first, so the fields have values before Initialize can throw.
YVariableStructureParser::YVariableStructureParser(uint32_t layout, const void* data,
                                                   uint32_t length, bool fixedSize)
    : YVariableStructureParser() {
  Initialize(layout, data, length, fixedSize);
}

YVariableStructureParser::~YVariableStructureParser() {}

void YVariableStructureParser::Initialize(uint32_t layout, const void* data, uint32_t length,
                                          bool fixedSize) {
  m_data = static_cast<const unsigned char*>(data);
  m_length = length;
  m_layout = layout;
  m_fixed = fixedSize;
  m_position = m_index = m_count = 0;
  m_entries.clear();
  // 64-bit positions: a peer's length near 2^32 must not wrap back into
  // the buffer.
  uint64_t position = 0;
  if (fixedSize) {
    if (layout == 0)
      YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource, kInitialize);
    // With size 8 and length 20 this lists records at 0, 8 and 16 and stops at 24, which the check
    // at the end rejects.
    for (; position < length; position += layout) {
      m_entries.push_back(m_data + position);
      ++m_count;
    }
  } else {
    while (position + layout < length) {
      if (position + layout + 4 > length)
        YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource, kInitialize);
      m_entries.push_back(m_data + position);
      uint32_t recordLength;
      // Copied bytewise because a record may start at an unaligned address.
      std::memcpy(&recordLength, m_data + position + layout, 4);
      // A zero length would never advance position, and the loop would not end.
      if (recordLength == 0) {
        m_position = static_cast<uint32_t>(position);
        YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource, kInitialize);
      }
      ++m_count;
      position += recordLength;
    }
  }
  // Clamped and stored before the throw, so m_position stays within the buffer.
  m_position = position > length ? length : static_cast<uint32_t>(position);
  if (position > length)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource, kInitialize);
}

const void* YVariableStructureParser::NextEntry() {
  if (m_index >= m_entries.size()) return nullptr;
  return m_entries[m_index++];
}

}  // namespace TQ
