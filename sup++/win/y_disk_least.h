// Least form of the disk model until its own issue: the machine lists no
// disks, so nothing has an EFI system partition.
#pragma once

#include <cstdint>
#include <vector>

#include "sup++/core/y_base.h"

namespace TQ {

class YDisk : public YBase {
 public:
  YDisk() : YBase("YDisk", true) {}
  ~YDisk() override {}

  // Appends every disk of the machine (of one bus type, 0 for all): none.
  static void BuildDiskList(std::vector<YDisk>& /*list*/, uint32_t /*busType*/) {}
  bool HasESP() const { return false; }
};

}  // namespace TQ
