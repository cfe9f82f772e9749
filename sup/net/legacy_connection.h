// Connections to peers of the older protocol, which speaks no sessions: the
// connection opens its own socket and every command on it travels with a
// 20-byte header, translated into and out of the normal command packet in
// the connection's request buffer, so callers see no difference.
//
// Status codes: 3 the peer answered the connect with another type; 55 a
// reply header of another type, or a reply length below 20 or above the
// command limit; socket codes of sup/net/socket.h.
#pragma once

#include "sup/net/connection_record.h"

enum : uint16_t {
  SYS_LEGACY_REQUEST = 0x8451,
  SYS_LEGACY_REPLY = 0x8452,
  SYS_LEGACY_CONNECT_REPLY = 0x8453,
  SYS_LEGACY_CONNECT = 0x8454,
  SYS_LEGACY_KEEP_ALIVE = 0x8455,
};

enum : uint32_t {
  SYS_LEGACY_HEADER_LENGTH = 20,
  SYS_LEGACY_CONNECT_LENGTH = 138,
  SYS_LEGACY_KEEP_ALIVE_LENGTH = 48,
  SYS_LEGACY_RECV_TIMEOUT = 900000,
  SYS_LEGACY_CONNECT_WAIT = 15000,
};

#pragma pack(push, 1)
struct _tagSYSLEGACYHDR {
  uint16_t type;
  uint16_t connectMark;  // 4 in the connect packet, else 0
  uint32_t serviceId;
  uint32_t commandId;  // connect: the protocol revision
  uint32_t length;     // 20 + data length
  uint32_t ccode;
};
struct _tagSYSLEGACYCONNECT {
  _tagSYSLEGACYHDR header;
  uint32_t connection;  // the sender's connection handle, low word
  uint32_t number;
  uint32_t random;
  uint32_t reserved;
  _tagSYSADR localhost;
  char nodeName[31];
  char purpose[31];
};
#pragma pack(pop)
static_assert(sizeof(_tagSYSLEGACYHDR) == 20, "legacy header is 20 bytes");
static_assert(offsetof(_tagSYSLEGACYHDR, length) == 12, "legacy length at 12");
static_assert(sizeof(_tagSYSLEGACYCONNECT) == 138, "legacy connect packet is 138 bytes");
static_assert(offsetof(_tagSYSLEGACYCONNECT, localhost) == 36, "localhost address at 36");
static_assert(offsetof(_tagSYSLEGACYCONNECT, nodeName) == 76, "node name at 76");
static_assert(offsetof(_tagSYSLEGACYCONNECT, purpose) == 107, "purpose at 107");

// Opens the connection's legacy socket to connect->node and exchanges the
// connect packets; the connection takes the peer's revision, connection
// handle and node name. Any failure closes the socket.
uint32_t PrvOpenLegacyConnection(_tagSYSCON* con, const _tagSYSCONNECT* connect);
// Sends the request in the connection's request buffer and rewrites the
// buffer as the reply; keep-alives go out every timeoutConnect ms while the
// peer works. 0 once a reply is in the buffer (a failed read of its data
// is its ccode); a failed exchange closes the socket.
uint32_t PrvLegacyRequest(_tagSYSCON* con);
// Closes the legacy socket when it is open.
void PrvCloseLegacyConnection(_tagSYSCON* con);
