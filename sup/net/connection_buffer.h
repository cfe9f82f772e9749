// The command buffer of a connection and the function-layer protocol of one
// command on it:
//   SvcAllocateCommand -> fill the data from packet offset 48 ->
//   SvcSubmitRequest (the reply replaces the request) -> SvcReleaseCommand
//
// Status codes: 43 bad connection handle or dead connection; 36 a buffer
// without the I/O buffer magic, a command length above maxCommandLength,
// or a null argument; 14 out of memory.
//
// Locks: the connection's command lock ("Conn: Connection multiplex",
// recursive) is held from SvcAllocateCommand (or SvcLockConnection) to
// SvcReleaseCommand (SvcUnlockConnection), with a pin of the connection;
// the functions that touch the request buffer expect the caller to hold it.
#pragma once

#include "sup/net/connection_record.h"

// The buffer of the request slot.
SVCAPI uint32_t SvcGetConnectionIOBuffer(uint64_t conn, _tagSYSIO** buffer);
// Puts buffer into the request slot without returning the old one.
SVCAPI uint32_t SvcSetConnectionIOBuffer_Trace(const char* file, uint32_t line, uint64_t conn,
                                               _tagSYSIO* buffer);
// Exchanges the request slot's buffer for buffer and returns the previous
// one in *previous; with copyHeader the 48 header bytes go along.
SVCAPI uint32_t SvcSwitchConnectionIOBufferEx_Trace(const char* file, uint32_t line, uint64_t conn,
                                                    uint32_t copyHeader, _tagSYSIO* buffer,
                                                    _tagSYSIO** previous);
SVCAPI uint32_t SvcSwitchConnectionIOBuffer_Trace(const char* file, uint32_t line, uint64_t conn,
                                                  _tagSYSIO* buffer, _tagSYSIO** previous);
// The request packet and the buffer's capacity (either may be null).
SVCAPI uint32_t SvcGetConnectionBuffer(uint64_t conn, uint32_t* capacity, _tagSYSCMD_HDR** packet);
// The size of the whole block, prefix included.
SVCAPI uint32_t SvcGetConnectionBufferLength(uint64_t conn, uint32_t* size);
// Grows the request buffer so that a packet of length fits; *packet is the
// (possibly moved) packet.
SVCAPI uint32_t SvcResizeConnectionBuffer_Trace(const char* file, uint32_t line, uint64_t conn,
                                                uint32_t flags, uint32_t length,
                                                _tagSYSCMD_HDR** packet);
// The same, then SvcSetCommandLength.
SVCAPI uint32_t SvcResizeConnectionBufferAndSetCommandLength_Trace(const char* file, uint32_t line,
                                                                   uint64_t conn, uint32_t flags,
                                                                   uint32_t length,
                                                                   _tagSYSCMD_HDR** packet);

// Pins the connection and takes its command lock; a dead connection gives
// 43. Then the length (raised to 48; above maxCommandLength 36) sizes the
// request buffer and the header is written (type 2873). On any failure the
// lock and the pin are released again.
SVCAPI uint32_t SvcAllocateCommand(uint64_t conn, uint32_t serviceId, uint32_t commandId,
                                   uint32_t length, _tagSYSCMD_HDR** packet);
// Ends the command: SvcUnlockConnection. Call exactly once after a
// successful SvcAllocateCommand, whatever the submit gave.
SVCAPI uint32_t SvcReleaseCommand(uint64_t conn);
// Take / release the command lock (with its pin) without touching the
// buffer.
SVCAPI uint32_t SvcLockConnection(uint64_t conn);
SVCAPI uint32_t SvcUnlockConnection(uint64_t conn);

#define SvcSetConnectionIOBuffer(conn, buffer) \
  SvcSetConnectionIOBuffer_Trace(__FILE__, __LINE__, (conn), (buffer))
#define SvcSwitchConnectionIOBuffer(conn, buffer, previous) \
  SvcSwitchConnectionIOBuffer_Trace(__FILE__, __LINE__, (conn), (buffer), (previous))
#define SvcResizeConnectionBuffer(conn, flags, length, packet) \
  SvcResizeConnectionBuffer_Trace(__FILE__, __LINE__, (conn), (flags), (length), (packet))
