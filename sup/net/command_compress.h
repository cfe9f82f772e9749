// In-place block compression of a command packet's data (bytes 48 to
// commandLength-1) with a compression context (sup/codec/compress_context.h).
//
// Status codes: 36 a header whose lengths do not fit the buffer or lie
// outside 48 to maxCommandLength (traced; nothing changed), 194 the data
// does not decompress to the recorded length (flag 0x10 stays), and those
// of the coder, the handle table and tracked memory.
#pragma once

#include "sup/net/io_buffer.h"

// Grows the buffer to commandLength + 512, compresses the data in place,
// records the uncompressed length at offset 20, sets commandLength to 48 +
// the compressed size and flag 0x10. *buffer may move.
SVCAPI uint32_t PrvCompressCommand(uint64_t compressHandle, void* context, _tagSYSIO** buffer);
// Nothing for a packet without flag 0x10. Otherwise grows the buffer to the
// uncompressed length, decompresses in place, sets commandLength to 48 +
// the decompressed size and clears 0x10. *buffer may move.
SVCAPI uint32_t PrvDecompressCommand(uint64_t compressHandle, void* context, _tagSYSIO** buffer);
