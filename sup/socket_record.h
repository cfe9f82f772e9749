// The socket record: the value record behind every socket of the socket
// layer. Callers embed and copy it; the operating-system layer (sup/osd_socket.h)
// fills the first group, the socket layer keeps its own policy after it.
#pragma once

#include "sup/sup_types.h"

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
  uint32_t type;
  uint32_t protocol;
  uint32_t open;         // 1 while the socket is usable
  uint64_t socket;       // the system socket; SYS_NO_SOCKET when closed
  uint32_t nonBlocking;  // 1 once switched to non-blocking mode
  uint32_t sendCap;      // largest count handed to one send; SYS_NO_SEND_CAP: none
  uint32_t lastError;    // the last socket error of the system (Winsock code)
  // Kept by the socket layer above.
  uint32_t option;       // reserved option word
  uint32_t sendTimeout;  // ms
  uint32_t recvTimeout;  // ms
};
