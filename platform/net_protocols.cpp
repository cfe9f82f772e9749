/*
 * Builds a fixed table of four protocol records on each call, keeps those the caller's list asks
 * for and copies them out as one packed array. Nothing is read from the host, so the answer
 * depends on the arguments alone.
 */
#include "platform/net_protocols.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/host_error.h"
#include "platform/net.h"

namespace platform {
namespace {

enum : uint32_t {
  XP1_CONNECTIONLESS = 0x1,
  XP1_GUARANTEED_DELIVERY = 0x2,
  XP1_GUARANTEED_ORDER = 0x4,
  XP1_GRACEFUL_CLOSE = 0x8,
  XP1_EXPEDITED_DATA = 0x40,
  XP1_MESSAGE_ORIENTED = 0x200,
  XP1_SUPPORT_BROADCAST = 0x400,
  XP1_SUPPORT_MULTIPOINT = 0x800,
  XP1_IFS_HANDLES = 0x20000,
  PFL_MATCHES_PROTOCOL_ZERO = 0x8,
  kBaseProtocol = 1,
  kFamilyIpv4 = 2,
  kFamilyIpv6 = 23,
};

// The base provider of the host's TCP/IP stack.
const GUID kProviderId = {
    0xe70f1aa0, 0xab8b, 0x11cf, {0x8c, 0xa3, 0x00, 0x80, 0x5f, 0x48, 0xa1, 0x92}};

// Starts from a zeroed record, so fields not set here read as 0 and the copied name stays
// zero-terminated. For tcp and ipv6 both true the name is "MSAFD Tcpip [TCP/IPv6]".
WSAPROTOCOL_INFOW Entry(uint32_t catalogId, bool tcp, bool ipv6) {
  WSAPROTOCOL_INFOW info{};
  info.dwServiceFlags1 = tcp ? XP1_GUARANTEED_DELIVERY | XP1_GUARANTEED_ORDER | XP1_GRACEFUL_CLOSE |
                                   XP1_EXPEDITED_DATA | XP1_IFS_HANDLES
                             : XP1_CONNECTIONLESS | XP1_MESSAGE_ORIENTED | XP1_SUPPORT_BROADCAST |
                                   XP1_SUPPORT_MULTIPOINT | XP1_IFS_HANDLES;
  info.dwProviderFlags = PFL_MATCHES_PROTOCOL_ZERO;
  info.ProviderId = kProviderId;
  info.dwCatalogEntryId = catalogId;
  info.ProtocolChain.ChainLen = kBaseProtocol;
  info.iVersion = 2;
  info.iAddressFamily = ipv6 ? kFamilyIpv6 : kFamilyIpv4;
  // The sizes of sockaddr_in6 and sockaddr_in.
  info.iMaxSockAddr = info.iMinSockAddr = ipv6 ? 28 : 16;
  info.iSocketType = tcp ? NET_STREAM : NET_DATAGRAM;
  info.iProtocol = tcp ? NET_PROTOCOL_TCP : NET_PROTOCOL_UDP;
  info.dwMessageSize = tcp ? 0 : 65467;
  const std::u16string name =
      std::u16string(u"MSAFD Tcpip [") + (tcp ? u"TCP/IP" : u"UDP/IP") + (ipv6 ? u"v6]" : u"]");
  name.copy(info.szProtocol, name.size());
  return info;
}

// A null list accepts every protocol, while a list that starts with its ending 0 accepts none.
bool Wanted(const int32_t* protocols, int32_t protocol) {
  if (!protocols) return true;
  for (; *protocols; ++protocols)
    if (*protocols == protocol) return true;
  return false;
}

}  // namespace

int32_t WSAEnumProtocolsW(const int32_t* protocols, WSAPROTOCOL_INFOW* buffer, uint32_t* length) {
  if (!length) {
    SetLastError(NET_BAD_POINTER);
    return SOCKET_ERROR;
  }
  std::vector<WSAPROTOCOL_INFOW> found;
  const WSAPROTOCOL_INFOW all[] = {Entry(1001, true, false), Entry(1002, false, false),
                                   Entry(1003, true, true), Entry(1004, false, true)};
  for (const WSAPROTOCOL_INFOW& info : all)
    if (Wanted(protocols, info.iProtocol)) found.push_back(info);
  const uint32_t needed = uint32_t(found.size() * sizeof(WSAPROTOCOL_INFOW));
  // A list of {6, 0} finds two records, so 2 * 628 = 1256 bytes are needed; a smaller or null
  // buffer gets only that size back. With nothing found the buffer may be null and the result is
  // 0.
  if (needed && (!buffer || *length < needed)) {
    *length = needed;
    SetLastError(NET_NO_BUFFER_SPACE);
    return SOCKET_ERROR;
  }
  if (needed) std::memcpy(buffer, found.data(), needed);
  *length = needed;
  return int32_t(found.size());
}

}  // namespace platform
