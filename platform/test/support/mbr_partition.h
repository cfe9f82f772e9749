// The disk service's parameters of a new MBR partition of a type.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/vds.h"

inline platform::CREATE_PARTITION_PARAMETERS Mbr(uint8_t type) {
  platform::CREATE_PARTITION_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.style = platform::VDS_PST_MBR;
  parameters.MbrPartInfo.partitionType = type;
  return parameters;
}
