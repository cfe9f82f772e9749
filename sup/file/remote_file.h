// Client side of the remote file commands (support service 0x30000000,
// commands 11-15): a FILE handle opened over a connection, and the remote
// file class, send them. Each allocates the command on the connection,
// submits it and reads the reply from the same buffer; allocation and
// request failures (the reply's status among them) are returned. A reply
// that claims more bytes than were asked for, or than it carries, gives 36.
#pragma once

#include "sup/core/sup_types.h"

// Command 11: opens index + path on the peer for reading; *remoteHandle is
// the peer's handle value (high half 0). 96 for a path of 4096 bytes or
// more.
SVCAPI uint32_t PrvRemoteOpenFile(uint64_t connection, uint32_t index, const char* path,
                                  uint64_t* remoteHandle);
// Command 12: reads up to *length bytes at offset; *length becomes the
// count copied to buffer.
SVCAPI uint32_t PrvRemoteReadFile(uint64_t connection, uint64_t remoteHandle, uint64_t offset,
                                  uint32_t* length, void* buffer);
// Command 13: closes the peer's handle.
SVCAPI uint32_t PrvRemoteCloseFile(uint64_t connection, uint64_t remoteHandle);
// Command 14: opens index + path with the mode, carrying ticket words 0,
// 2, 4 and 5 of the caller's catalog ticket.
SVCAPI uint32_t PrvRemoteOpenFileWithTicket(uint64_t connection, uint32_t index,
                                            const uint32_t ticketWords[4], uint32_t mode,
                                            const char* path, uint64_t* remoteHandle);
// Command 15: writes *length bytes at offset; *length becomes the count
// written.
SVCAPI uint32_t PrvRemoteWriteFile(uint64_t connection, uint64_t remoteHandle, uint64_t offset,
                                   uint32_t* length, const void* buffer);
