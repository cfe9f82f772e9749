// Values longer than one hive cell should hold, in the big-data form of
// the Windows hive format (a "db" cell, its segment list and segments of
// 16344 bytes). libhivex reads that form but writes every value as one
// cell and refuses any near 1 MB, so such values are written as a short
// placeholder first and put in place here, in a bin appended to the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The longest value kept in one cell.
const size_t kLargestCellValue = 16344;

struct BigValue {
  uint64_t keyCell;  // file offset of the value's "vk" cell
  std::string data;  // the whole value
};

// Appends one bin with the values' big-data cells to the hive bytes and
// points each value's cell at them. False for bytes that are not a hive
// as libhivex wrote it.
bool AppendBigValues(const std::vector<BigValue>& values, std::string* hive);

}  // namespace platform
