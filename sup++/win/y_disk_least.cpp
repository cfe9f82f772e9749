// Least form of listing the machine's disks until disks are read from their
// devices: the machine lists none, so nothing has an EFI system partition.
#include "sup++/win/y_disk.h"

namespace TQ {

void YDisk::BuildDiskList(std::vector<YDisk>& /*list*/, uint32_t /*busType*/) {}

}  // namespace TQ
