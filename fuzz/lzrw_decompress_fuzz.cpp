// Feeds arbitrary blocks to the block decoder, with a destination of exactly
// the room it is told, so ASan sees any read or write out of bounds. The
// same bytes also go through the encoder, whose block must decode back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sup/codec/lzrw_compress.h"

namespace {
std::vector<uint8_t> work(SVC_COMPRESS_WORK_SIZE);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  _tagSYSCOMPRESS context{work.data(), nullptr};
  // The first two bytes give the room (0-65535), the rest is the block.
  const uint32_t room = uint32_t(data[0]) | uint32_t(data[1]) << 8;
  const uint32_t m = static_cast<uint32_t>(size - 2);
  uint8_t* block = static_cast<uint8_t*>(malloc(m ? m : 1));
  if (m) memcpy(block, data + 2, m);
  uint8_t* out = static_cast<uint8_t*>(malloc(room ? room : 1));
  uint32_t length = room;
  const uint32_t status = PrvDecompressBlock(&context, block, m, out, &length);
  if (status == 0 && length > room) abort();
  if (status != 0 && length != 0) abort();

  // Round trip of the same bytes as a source.
  std::vector<uint8_t> coded(m + 4), back(m);
  uint32_t codedLength = 0;
  if (PrvCompressBlock(&context, block, m, coded.data(), &codedLength) != 0) abort();
  if (codedLength > m + 4 || (codedLength != m + 4 && codedLength > m)) abort();
  uint32_t backLength = m;
  if (PrvDecompressBlock(&context, coded.data(), codedLength, back.data(), &backLength) != 0 ||
      backLength != m || (m && memcmp(back.data(), block, m) != 0))
    abort();
  free(out);
  free(block);
  return 0;
}
