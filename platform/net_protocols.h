// The Winsock protocol catalogue: TCP and UDP over IPv4 and IPv6, as the
// base providers of Windows describe them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

enum : int32_t { SOCKET_ERROR = -1 };

struct WSAPROTOCOLCHAIN {
  int32_t ChainLen;
  uint32_t ChainEntries[7];
};

struct WSAPROTOCOL_INFOW {
  uint32_t dwServiceFlags1;
  uint32_t dwServiceFlags2;
  uint32_t dwServiceFlags3;
  uint32_t dwServiceFlags4;
  uint32_t dwProviderFlags;
  GUID ProviderId;
  uint32_t dwCatalogEntryId;
  WSAPROTOCOLCHAIN ProtocolChain;
  int32_t iVersion;
  int32_t iAddressFamily;
  int32_t iMaxSockAddr;
  int32_t iMinSockAddr;
  int32_t iSocketType;
  int32_t iProtocol;
  int32_t iProtocolMaxOffset;
  int32_t iNetworkByteOrder;
  int32_t iSecurityScheme;
  uint32_t dwMessageSize;
  uint32_t dwProviderReserved;
  char16_t szProtocol[256];
};
static_assert(sizeof(WSAPROTOCOL_INFOW) == 628, "WSAPROTOCOL_INFOW");
static_assert(offsetof(WSAPROTOCOL_INFOW, szProtocol) == 116, "szProtocol");

// The protocols whose numbers the zero-ended list holds (null: all) into
// buffer: their count, or SOCKET_ERROR with the thread's last error
// NET_NO_BUFFER_SPACE and *length the bytes needed when they do not fit,
// NET_BAD_POINTER for a null length.
int32_t WSAEnumProtocolsW(const int32_t* protocols, WSAPROTOCOL_INFOW* buffer, uint32_t* length);

}  // namespace platform
