// The PACK handle's record and the record I/O that creating, adding and
// extracting share. A record is used by one thread at a time.
#pragma once

#include "sup/file/file_record.h"
#include "sup/file/pack_file.h"
#include "sup/file/pack_records.h"

struct _tagSYSPACK {
  char path[SYSFILE_PATH_SIZE];  // full path of the pack
  uint64_t file;                 // from PACKIO_OPEN
  uint64_t offset;               // of the next read or write: strictly sequential
  uint32_t create;
  uint32_t finalized;
  uint64_t compression;  // from PACKIO_ALLOCATE_COMPRESSION
  uint64_t sign;
  uint32_t digesting;  // while set every byte read or written goes to the sign context
  uint32_t index;
  char name[512];
  _tagPACK_CONTEXT context;
  SVC_PACK_IO_HANDLER handler;
  uint8_t* workspace;              // PACK_WORKSPACE_SIZE bytes
  uint8_t* record;                 // the reader's record buffer, grown as needed
  uint32_t recordSize;             // its size
  char target[SYSFILE_PATH_SIZE];  // of the file being extracted
  uint32_t broken;                 // an add failed midway: the pack cannot be finished
};

namespace sup {

// Handler calls of the pack's own handler with its context.
uint32_t PackRead(_tagSYSPACK* pack, uint32_t length, void* buffer);
uint32_t PackWrite(_tagSYSPACK* pack, uint32_t length, const void* buffer);
// [3] is the room in, the result out.
uint32_t PackCode(_tagSYSPACK* pack, uint32_t operation, const void* source, uint32_t length,
                  void* destination, uint32_t room, uint32_t* result);
uint32_t PackTargetCall(_tagSYSPACK* pack, uint32_t operation, const char* path);

// Reads the next record into pack->record: its head, then the rest once the
// head's length has been checked against its kind's limits, then the body's
// own lengths. 191 for a record that breaks the format; the reader's
// status for a pack that ends. The trailer stops the digest after its head.
uint32_t PackReadRecord(_tagSYSPACK* pack);

}  // namespace sup
