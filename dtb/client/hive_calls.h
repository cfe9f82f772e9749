// Object hives: numbered files of bytes (0 to 4095) that belong to an
// object, opened as a hive handle of the service valid in the view that
// opened it; commands 19 to 21. Reads and writes go in chunks that fit
// the default command buffer: 16380 bytes read, 16360 written per request.
//
// Status codes: the frame's and the service's unchanged (36 for a hive
// number above 4095; 19 the service wrote fewer bytes than sent); 18
// EntReadObjectHive got fewer bytes than asked; 36 a reply whose count
// runs past its bytes or beyond the chunk asked, a null argument.
#pragma once

#include "dtb/client/commands.h"

enum : uint32_t { DTB_HIVE_SHORT_READ = 18 };

// Command 19: open (by the mode; may create), close, size, remove.
SVCAPI uint32_t EntOpenObjectHive(uint64_t view, const _tagGuid* objectId, uint32_t number,
                                  uint32_t openMode, uint64_t* hive);
SVCAPI uint32_t EntCloseObjectHive(uint64_t view, const _tagGuid* objectId, uint64_t hive);
SVCAPI uint32_t EntGetObjectHiveSize(uint64_t view, const _tagGuid* objectId, uint64_t hive,
                                     uint32_t* size);
SVCAPI uint32_t EntRemoveObjectHive(uint64_t view, const _tagGuid* objectId, uint32_t number);
// Reads up to *length bytes from the offset; *length becomes the number of
// bytes read, also when a later chunk fails. The object id is not sent.
SVCAPI uint32_t EntReadObjectHiveEx(uint64_t view, const _tagGuid* objectId, uint64_t hive,
                                    uint32_t offset, uint32_t* length, void* buffer);
// EntReadObjectHiveEx; 18 when fewer bytes came back than asked.
SVCAPI uint32_t EntReadObjectHive(uint64_t view, const _tagGuid* objectId, uint64_t hive,
                                  uint32_t offset, uint32_t length, void* buffer);
// Writes the bytes at the offset; a zero length sends nothing.
SVCAPI uint32_t EntWriteObjectHive(uint64_t view, const _tagGuid* objectId, uint64_t hive,
                                   uint32_t offset, uint32_t length, const void* data);
