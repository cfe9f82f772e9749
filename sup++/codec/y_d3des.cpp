/*
 * Turns a key into a DES schedule once, for const block transforms to read.
 */
#include "sup++/codec/y_d3des.h"

#include "sup/codec/des.h"

namespace TQ {

void YD3Des::SetKey(const uint8_t* key, uint32_t direction) {
  uint8_t reversed[8];
  for (int i = 0; i < 8; ++i) {
    uint8_t b = key[i], r = 0;
    // Shifts b out low bit first into r: 0x01 becomes 0x80, 0x13 becomes 0xC8.
    for (int bit = 0; bit < 8; ++bit, b >>= 1) r = static_cast<uint8_t>((r << 1) | (b & 1));
    reversed[i] = r;
  }
  PrvDesKeySchedule(reversed, direction == DECRYPT ? 1 : 0, m_schedule);
}

void YD3Des::Transform(const uint8_t* input, uint8_t* output) const {
  PrvDesTransform(m_schedule, input, output);
}

}  // namespace TQ
