// What the read and write buffer calls share: checking a block that holds
// a stream buffer and filling the request words of commands 3 and 4.
#pragma once

#include <cstdint>

#include "ods/client/ods_commands.h"
#include "sup/net/io_buffer.h"

// 0 when block is an I/O buffer, else 36 (traced with what).
uint32_t PrvOdsCheckBlock(_tagSYSIO* block, const char* what);
// 0 when block is an I/O buffer whose packet holds the data header and
// the payload of the compressed size within length bytes (the capacity
// when length is 0), else 36 (traced with what).
uint32_t PrvOdsCheckBufferBlock(_tagSYSIO* block, uint32_t length, const char* what);
// Allocates command 3 or 4 (121 bytes) with the object handle and
// zeroBytes zero bytes from +56; the connection stays locked on success.
uint32_t PrvOdsAllocateBufferCommand(uint64_t connection, uint32_t command, uint64_t object,
                                     uint32_t zeroBytes, _tagSYSCMD_HDR** packet);
// The object handle, then zeroBytes zero bytes from +56.
void PrvOdsFillBufferRequest(_tagSYSCMD_HDR* packet, uint64_t object, uint32_t zeroBytes);

inline _tagSVC_ODS_BUFFER* PrvOdsBuffer(_tagSYSIO* block) {
  return reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(block));
}
