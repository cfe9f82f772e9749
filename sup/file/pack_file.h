// Pack files: files appended one after another into one sequential
// container, cut into chunks of at most 1 MiB that are stored as compressed
// blocks when that makes them smaller, and closed by a trailer carrying a
// keyed SHA-1 signature (sup/codec/sign.h). Every byte of storage and every
// block coded goes through an I/O handler; SvcPackDefaultIoHandler keeps
// the pack in a local file. A pack is a PACK handle used by one thread at a
// time; adding and extracting pin it, so finalizing and closing wait for
// them. Records: sup/file/pack_records.h.
//
// Status codes besides those of the file API, tracked memory, the handle
// table, the block coder and the sign context (all returned unchanged):
// 36 adding to a pack opened for reading, finalizing twice, or a stored
// name that could leave the target folder or crosses a link there; 191 a
// record that breaks the format; 194 a block that does not expand to its
// raw length; 197 a signature that does not verify.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  HANDLE_TYPE_PACK = 0x10016,
  SVC_PACK_BAD_RECORD = 191,
};

// Handler operations. Parameters are _tagVariant records; out parameters
// are filled with type and value by the handler.
enum : uint32_t {
  PACKIO_OPEN = 0,    // [0] u32 index, [1] UTF-8 name, [2] bool create; out [3] handle
  PACKIO_READ = 1,    // [0] handle, [1] u64 offset, [2] u32 length, [3] buffer
  PACKIO_WRITE = 2,   // as PACKIO_READ
  PACKIO_CLOSE = 3,   // [0] handle
  PACKIO_DELETE = 4,  // [0] u32 index, [1] UTF-8 name
  PACKIO_ALLOCATE_COMPRESSION = 5,  // out [0] handle
  // [0] context, [1] u32 source length, [2] source, [4] destination;
  // [3] u32 in: the destination's room, out: the block's / data's length.
  PACKIO_COMPRESS = 6,
  PACKIO_DECOMPRESS = 7,
  PACKIO_RELEASE_COMPRESSION = 8,  // [0] context
  PACKIO_BEFORE_EXTRACT = 9,       // [0] UTF-8 final target path of the file to come
  PACKIO_AFTER_EXTRACT = 10,       // [0] UTF-8 target path of the file just placed
};

// A non-zero result of operations 0-2, 5-7, 9 and 10 ends the pack call
// that made it and is returned by it; those of 3, 4 and 8 are ignored.
typedef uint32_t (*SVC_PACK_IO_HANDLER)(uint32_t operation, _tagVariant* parameters, void* context);

// The 24-byte context an opener hands to its handler (copied at open).
struct _tagPACK_CONTEXT {
  uint8_t bytes[24];
};
static_assert(sizeof(_tagPACK_CONTEXT) == 24, "caller context is 24 bytes");

// The file API and the compression contexts; 3 for another operation.
SVCAPI uint32_t SvcPackDefaultIoHandler(uint32_t operation, _tagVariant* parameters, void* context);

// Opens index + name for reading (create 0: the pack header is read and
// checked) or creates it (create 1: the pack header is written). The key
// is the signature's. On failure nothing is left open; a file created by
// the handler stays. *handle is 0 on failure.
SVCAPI uint32_t SvcPack2OpenEx(uint32_t index, const char* name, uint32_t create,
                               SVC_PACK_IO_HANDLER handler, const _tagPACK_CONTEXT* context,
                               uint32_t keyLength, const void* key, uint64_t* handle);
SVCAPI uint32_t SvcPack2Open(uint32_t index, const char* name, uint32_t create, uint32_t keyLength,
                             const void* key, uint64_t* handle);
// Appends index + fileName under storedName (one leading ".\" dropped),
// its data compressed chunk by chunk when compress is set and that helps.
// 36 on a pack opened for reading or finalized.
SVCAPI uint32_t SvcPack2AddFileEx(uint64_t handle, uint32_t index, const char* fileName,
                                  const char* storedName, uint32_t compress);
SVCAPI uint32_t SvcPack2AddFile(uint64_t handle, uint32_t index, const char* name);
// Extracts every file below index + directory. Files are written into a
// fresh staging folder there and moved into place, each followed by
// operation 10, only once the trailer verifies; any failure before that
// removes the folder and leaves the directory as it was. Operation 9 gets
// each final target path when its header is read. A failed move or
// operation 10 ends the call: files placed before it stay. 3 on a pack
// opened for creation.
SVCAPI uint32_t SvcPack2Extract(uint64_t handle, uint32_t index, const char* directory);
// Writes the trailer; the pack stays open for SvcPack2Close. 36 on a pack
// opened for reading or finalized already.
SVCAPI uint32_t SvcPack2Finalize(uint64_t handle);
// Closes the pack and releases the handle; a created pack never finalized
// is deleted (operation 4). 0 once the handle was found.
SVCAPI uint32_t SvcPack2Close(uint64_t handle);
