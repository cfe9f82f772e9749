// Feeds arbitrary formats to the formatter. Every argument slot holds a
// pointer to one small zeroed record, which is a valid text, GUID and network
// address at once, so any conversion may read any slot.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sup/text/formatter.h"

namespace {
alignas(8) char record[64];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t limit = data[0];  // 0-255 bytes of output room
  std::vector<char> format(data + 1, data + size);
  format.push_back('\0');
  // Exactly the room the formatter was given, so ASan sees any overrun.
  char* out = limit ? static_cast<char*>(malloc(limit)) : nullptr;
  void* p = record;
  double d = 1.5;
  uint32_t needed = Txtsnprintf(out, limit, format.data(), d, d, d, d, d, d, d, d, p, p, p, p, p, p,
                                p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
                                p, p, p, p, p, p, p, p, p);
  if (out) {
    size_t written = strnlen(out, limit);
    if (written >= limit || needed < written + 1) abort();
    free(out);
  }
  return 0;
}
