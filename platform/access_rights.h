// The standard and generic access rights that files, registry keys and
// security descriptors share.
#pragma once

#include <cstdint>

namespace platform {

enum : uint32_t {
  DELETE = 0x00010000,
  READ_CONTROL = 0x00020000,
  WRITE_DAC = 0x00040000,
  WRITE_OWNER = 0x00080000,
  MAXIMUM_ALLOWED = 0x02000000,
  GENERIC_ALL = 0x10000000,
  GENERIC_WRITE = 0x40000000,
  GENERIC_READ = 0x80000000,
};

}  // namespace platform
