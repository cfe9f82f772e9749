// The command packet: the 48-byte header every request, reply and session
// control message begins with, the packet types, and the header helpers.
// All integers on the wire are 32-bit little-endian.
//
// Status codes: 36 a command length outside 48 to the configured
// maxCommandLength (traced), or a null argument.
#pragma once

#include "sup/core/sup_types.h"

// Packet types.
enum : uint32_t {
  SYS_PKT_COMMAND_REQUEST = 2873,
  SYS_PKT_COMMAND_REPLY = 2874,
  SYS_PKT_CONNECT_REPLY = 2875,
  SYS_PKT_CONNECT_REQUEST = 2876,
  SYS_PKT_UNUSED = 2877,  // never sent; a receiver treats it as unknown
  SYS_PKT_CONNECT_HUP = 2878,
  SYS_PKT_SESSION_HUP = 2879,
  SYS_PKT_ACK = 2880,
  SYS_PKT_SESSION_REPAIR_REQUEST = 2881,
  SYS_PKT_SESSION_REPAIR_REPLY = 2882,
  SYS_PKT_SESSION_CONNECT_CLIENT = 2883,
  SYS_PKT_SESSION_CONNECT_SERVER = 2884,
  SYS_PKT_CONNECT_VALIDATION = 2885,
};

// packetFlags.
enum : uint32_t {
  SYS_PKT_FLAG_REPAIR = 0x8,       // only in the session connect packet
  SYS_PKT_FLAG_COMPRESSED = 0x10,  // the data is a compressed block
};

enum : uint32_t {
  SYS_CMD_HEADER_LENGTH = 48,
  SYS_DEFAULT_MAX_COMMAND_LENGTH = 67108864,
};

struct _tagSYSCMD_HDR {
  uint32_t type;
  uint32_t packetFlags;
  uint32_t serviceId;           // 0 in control packets and replies
  uint32_t commandId;           // the dispatcher uses its low 16 bits
  uint32_t commandLength;       // the whole packet, header included
  uint32_t uncompressedLength;  // commandLength before compression (flag 0x10)
  uint32_t sequenceCounter;
  uint32_t sequenceTime;    // seconds since 1970, low 32 bits
  uint32_t hRemoteConn;     // low word of the receiver's connection handle
  uint32_t ccode;           // status of the executed request in a reply
  uint32_t headerChecksum;  // of bytes 0-39; 0: none
  uint32_t dataChecksum;    // of bytes 48 to commandLength-1 as sent; 0: none
};
static_assert(sizeof(_tagSYSCMD_HDR) == 48, "command header is 48 bytes");
static_assert(offsetof(_tagSYSCMD_HDR, packetFlags) == 4, "packetFlags at 4");
static_assert(offsetof(_tagSYSCMD_HDR, serviceId) == 8, "serviceId at 8");
static_assert(offsetof(_tagSYSCMD_HDR, commandId) == 12, "commandId at 12");
static_assert(offsetof(_tagSYSCMD_HDR, commandLength) == 16, "commandLength at 16");
static_assert(offsetof(_tagSYSCMD_HDR, uncompressedLength) == 20, "uncompressed length at 20");
static_assert(offsetof(_tagSYSCMD_HDR, sequenceCounter) == 24, "sequence counter at 24");
static_assert(offsetof(_tagSYSCMD_HDR, sequenceTime) == 28, "sequence time at 28");
static_assert(offsetof(_tagSYSCMD_HDR, hRemoteConn) == 32, "hRemoteConn at 32");
static_assert(offsetof(_tagSYSCMD_HDR, ccode) == 36, "ccode at 36");
static_assert(offsetof(_tagSYSCMD_HDR, headerChecksum) == 40, "header checksum at 40");
static_assert(offsetof(_tagSYSCMD_HDR, dataChecksum) == 44, "data checksum at 44");

// The name the system prints for a packet type; "UNKNOWN" for any other
// value. Never null.
SVCAPI const char* SvcGetSessionPacketTypeDescription(uint32_t type);

// Type 2873, packetFlags 0, the ids, ccode 0; other fields untouched.
SVCAPI uint32_t SvcSetCommandHeader(_tagSYSCMD_HDR* packet, uint32_t serviceId, uint32_t commandId);
// commandLength = max(length, 48). 36 (nothing written) above the
// configured maximum.
SVCAPI uint32_t SvcSetCommandLength(_tagSYSCMD_HDR* packet, uint32_t length);
SVCAPI uint32_t SvcGetCommandLength(const _tagSYSCMD_HDR* packet, uint32_t* length);

// The largest command length accepted (key maxCommandLength of section
// configuration; 67108864 until read).
SVCAPI uint32_t PrvGetMaxCommandLength();
// 0 when length lies within 48 and the maximum; else traces what was
// refused and returns 36. Every length that comes from a peer passes here
// before a buffer is sized from it.
SVCAPI uint32_t PrvCheckCommandLength(uint32_t length);
// Reads maxCommandLength from the profile into the global record; values
// below 48 keep the default (traced). Returns 0.
SVCAPI uint32_t PrvReadCommandSettings(uint64_t profile);

// Writes the packet trace line at level (SESSION_PAK, or CRITICAL for a
// damaged header) when that level is enabled: with the session handle, its
// host and port when session is not 0, "SEND" or "RECV", the type name and
// the header fields; hRemoteConn is shown as a connection handle when it
// is not 0.
SVCAPI void PrvTraceCommandPacket(uint32_t level, uint64_t session, const char* host, uint32_t port,
                                  uint32_t send, const _tagSYSCMD_HDR* packet);
