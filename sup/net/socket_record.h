// The socket record: the 40-byte value record behind every socket of the
// socket layer. Callers embed and copy it by value; the operating-system
// layer (sup/osd/osd_socket.h) fills the open flag, the non-blocking flag, the
// last error and the system socket, the socket layer (sup/net/socket.h) its
// option word, time-outs and send cap.
#pragma once

#include "sup/core/sup_types.h"

// Socket types and protocols (the Windows numbers).
enum : uint32_t {
  SYS_SOCK_STREAM = 1,
  SYS_SOCK_DGRAM = 2,
  SYS_IPPROTO_TCP = 6,
  SYS_IPPROTO_UDP = 17,
};

enum : uint64_t { SYS_NO_SOCKET = ~0ull };
enum : uint32_t { SYS_NO_SEND_CAP = 0xFFFFFFFF };

struct _tagSYSSOCKET {
  uint32_t open;         // 1 while the socket is usable
  uint32_t option;       // reserved option word (0)
  uint32_t nonBlocking;  // 1 once switched to non-blocking mode
  uint32_t sendTimeout;  // ms
  uint32_t recvTimeout;  // ms
  uint32_t sendCap;      // largest count handed to one send; SYS_NO_SEND_CAP: none
  uint32_t lastError;    // the last socket error of the system (Winsock code)
  uint64_t socket;       // the system socket; SYS_NO_SOCKET when closed
};
static_assert(sizeof(_tagSYSSOCKET) == 40, "socket record is 40 bytes");
static_assert(offsetof(_tagSYSSOCKET, lastError) == 24, "last error at 24");
static_assert(offsetof(_tagSYSSOCKET, socket) == 32, "system socket at 32");
