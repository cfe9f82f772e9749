// Client side of the remote file commands (support service 0x30000000,
// commands 11-15) that a FILE handle opened over a connection uses.
// Least form until remote files exist: every call gives 105 and touches
// no output.
#pragma once

#include "sup/core/sup_types.h"

// Command 11: opens index + path on the peer; *remoteHandle is the peer's
// handle value (high half 0).
SVCAPI uint32_t PrvRemoteOpenFile(uint64_t connection, uint32_t index, const char* path,
                                  uint64_t* remoteHandle);
// Command 12: reads up to *length bytes at offset; *length becomes the
// count copied to buffer.
SVCAPI uint32_t PrvRemoteReadFile(uint64_t connection, uint64_t remoteHandle, uint64_t offset,
                                  uint32_t* length, void* buffer);
// Command 13: closes the peer's handle.
SVCAPI uint32_t PrvRemoteCloseFile(uint64_t connection, uint64_t remoteHandle);
// Command 15: writes *length bytes at offset; *length becomes the count
// written.
SVCAPI uint32_t PrvRemoteWriteFile(uint64_t connection, uint64_t remoteHandle, uint64_t offset,
                                   uint32_t* length, const void* buffer);
