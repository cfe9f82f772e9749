// Stream buffers of an open object stream (commands 3 and 4). The data
// travels in whole I/O buffer blocks (_tagSYSIO) that change hands between
// the caller and the connection; no payload is copied. In a block the data
// header lies at packet offset 88 and the payload at 120.
//
// Status codes: 43 dead or missing connection, 36 a null argument, a block
// without the I/O buffer magic, a payload that does not fit its block or a
// reply that does not hold its buffer, otherwise the service's status.
//
// Locks: EntOdsGetReadBuffer and EntOdsGetWriteBuffer return with the
// connection's command open (locked) until the matching Put; nothing else
// may use the connection in between.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"
#include "sup/net/io_buffer.h"

// The next buffer of the stream: *block (a valid I/O buffer, checked before
// anything is sent) becomes the connection's buffer and *block receives the
// block holding the reply. On failure *block is unchanged.
SVCAPI uint32_t EntOdsReadBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block);
// The next buffer, lent out in the connection's own block; the command
// stays open until EntOdsPutReadBuffer gives the block back.
SVCAPI uint32_t EntOdsGetReadBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block);
// Attaches block to the connection again and closes the command; when the
// attach fails its code is returned and the command stays open.
SVCAPI uint32_t EntOdsPutReadBuffer(uint64_t connection, uint64_t object, _tagSYSIO* block);
// Prepares a write (request words and data header zeroed) and lends out
// the connection's block; the caller fills the data header and payload and
// sets the command length to 120 + compressed size.
SVCAPI uint32_t EntOdsGetWriteBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block);
// Attaches block again and sends it when its compressed size is not 0
// (uncompressed, unless the sizes differ: the payload is compressed
// already); closes the command. An attach failure returns its code with
// the command still open.
SVCAPI uint32_t EntOdsPutWriteBuffer(uint64_t connection, uint64_t object, _tagSYSIO* block);
// Sends the caller's filled block as the connection's buffer, under the
// connection's lock; the caller gets a block back in *block (its own, or
// the one the service moved it to).
SVCAPI uint32_t EntOdsWriteBuffer(uint64_t connection, uint64_t object, _tagSYSIO** block);
