// Raw file and device access of the Windows extensions: opening with the
// library's open flags, reading and writing at 64-bit offsets, closing.
// Paths are UTF-8, passed on unchanged. A handle is used by one thread at
// a time (the position is set, then used).
#pragma once

#include "sup/core/sup_types.h"

// Opens with the open flags (access 0x803, sharing 0x01C, creation
// 0x040/0x020, 0x100/0x200/0x400 hints). 0, or the mapped error with
// default 17 (16 missing file, 15 missing folder or bad name, 99 access
// denied); *handle is null on failure.
SVCAPI uint32_t SvcExtOpenFile(const char* path, uint32_t flags, HANDLE* handle);
// Closes a handle of SvcExtOpenFile. 0 always.
SVCAPI uint32_t SvcExtCloseFile(HANDLE handle);
// Reads up to *length bytes at *offset; *length becomes the count read (0
// at or past the end, still 0). 20 when the position cannot be set; a read
// failure sets *length 0 and gives the mapped error (default 18).
SVCAPI uint32_t SvcExtReadFile(HANDLE handle, const uint64_t* offset, uint32_t* length,
                               void* buffer);
// Writes *length bytes at *offset; *length becomes the count written. 20
// when the position cannot be set; a failure sets *length 0 and gives the
// mapped error (default 19).
SVCAPI uint32_t SvcExtWriteFile(HANDLE handle, const uint64_t* offset, uint32_t* length,
                                const void* buffer);
