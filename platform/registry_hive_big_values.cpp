#include "platform/registry_hive_big_values.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace platform {
namespace {

const uint32_t kBaseBlock = 0x1000;
const uint32_t kBinHeader = 0x20;

void Put16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = char(v & 0xFF);
  (*b)[at + 1] = char(v >> 8);
}

void Put32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = char((v >> (8 * i)) & 0xFF);
}

uint32_t At32(const std::string& b, size_t at) {
  return Get32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

uint32_t Rounded8(size_t n) { return uint32_t((n + 7) & ~size_t(7)); }

// Appends an allocated cell of size bytes (its header included) to bin
// and returns its offset from the first bin.
uint32_t AddCell(std::string* bin, uint32_t binOffset, uint32_t size) {
  const uint32_t at = uint32_t(bin->size());
  bin->append(size, '\0');
  Put32(bin, at, uint32_t(-int32_t(size)));
  return binOffset + at;
}

}  // namespace

bool AppendBigValues(const std::vector<BigValue>& values, std::string* hive) {
  if (values.empty()) return true;
  if (hive->size() < kBaseBlock || hive->compare(0, 4, "regf") != 0) return false;
  const uint32_t binsSize = At32(*hive, 0x28);
  if (uint64_t(kBaseBlock) + binsSize != hive->size()) return false;

  std::string bin(kBinHeader, '\0');
  bin.replace(0, 4, "hbin");
  Put32(&bin, 4, binsSize);
  for (const BigValue& value : values) {
    if (value.keyCell + 0x14 > hive->size() || hive->compare(value.keyCell + 4, 2, "vk") != 0)
      return false;
    const size_t count = (value.data.size() + kLargestCellValue - 1) / kLargestCellValue;
    if (count > 0xFFFF || value.data.size() > 0x7FFFFFFF) return false;
    const uint32_t db = AddCell(&bin, binsSize, 16);
    const uint32_t list = AddCell(&bin, binsSize, Rounded8(4 + 4 * count));
    bin.replace(db - binsSize + 4, 2, "db");
    Put16(&bin, db - binsSize + 6, uint16_t(count));
    Put32(&bin, db - binsSize + 8, list);
    for (size_t i = 0; i < count; ++i) {
      const size_t length = std::min(kLargestCellValue, value.data.size() - i * kLargestCellValue);
      // Readers take a segment's cell size less 8 as its data.
      const uint32_t segment = AddCell(&bin, binsSize, Rounded8(length + 8));
      bin.replace(segment - binsSize + 4, length, value.data, i * kLargestCellValue, length);
      Put32(&bin, list - binsSize + 4 + 4 * i, segment);
    }
    Put32(hive, value.keyCell + 8, uint32_t(value.data.size()));
    Put32(hive, value.keyCell + 12, db);
  }
  // The rest of the bin is one free cell; bins come in 4 KiB steps.
  const size_t used = bin.size();
  bin.resize((used + 0xFFF) & ~size_t(0xFFF), '\0');
  if (bin.size() > used) Put32(&bin, used, uint32_t(bin.size() - used));
  Put32(&bin, 8, uint32_t(bin.size()));
  hive->append(bin);

  Put32(hive, 0x28, binsSize + uint32_t(bin.size()));
  // Big data came with format 1.4; the base block's checksum covers it.
  if (At32(*hive, 0x18) < 5) Put32(hive, 0x18, 5);
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x1FC; i += 4) sum ^= At32(*hive, i);
  Put32(hive, 0x1FC, sum);
  return true;
}

}  // namespace platform
