// The IP Helper functions of iphlpapi.dll over the host's network
// (platform/net.h, so that a test's Network stands in), with the Windows
// records and calling shapes. They answer Win32 codes.
//
// The best route to an address is the longest prefix among the routing
// table and the subnets of the adapters' own addresses (lower metric on a
// tie); an address of the machine's own is reached on its adapter.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

enum : uint32_t {
  ERROR_BUFFER_OVERFLOW = 111,
  ERROR_NO_DATA = 232,
  ERROR_NOT_FOUND = 1168,
  MIB_IF_TYPE_OTHER = 1,
  MIB_IF_TYPE_ETHERNET = 6,
  MIB_IF_TYPE_LOOPBACK = 24,
  MIB_IF_ADMIN_STATUS_UP = 1,
  MIB_IF_ADMIN_STATUS_DOWN = 2,
  MIB_IF_OPER_STATUS_NON_OPERATIONAL = 0,
  MIB_IF_OPER_STATUS_OPERATIONAL = 5,
  MIB_IPROUTE_TYPE_DIRECT = 3,
  MIB_IPROUTE_TYPE_INDIRECT = 4,
  MIB_IPPROTO_LOCAL = 2,
  MIB_IPPROTO_NETMGMT = 3,
};

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  char IpAddress[16];
  char IpMask[16];
  uint32_t Context;
};
static_assert(sizeof(IP_ADDR_STRING) == 48, "IP_ADDR_STRING");

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  uint32_t ComboIndex;
  char AdapterName[260];
  char Description[132];
  uint32_t AddressLength;
  uint8_t Address[8];
  uint32_t Index;
  uint32_t Type;
  uint32_t DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  int64_t LeaseObtained;
  int64_t LeaseExpires;
};
static_assert(sizeof(IP_ADAPTER_INFO) == 704, "IP_ADAPTER_INFO");
static_assert(offsetof(IP_ADAPTER_INFO, IpAddressList) == 440, "IpAddressList");

struct MIB_IFROW {
  char16_t wszName[256];
  uint32_t dwIndex;
  uint32_t dwType;
  uint32_t dwMtu;
  uint32_t dwSpeed;
  uint32_t dwPhysAddrLen;
  uint8_t bPhysAddr[8];
  uint32_t dwAdminStatus;
  uint32_t dwOperStatus;
  uint32_t dwLastChange;
  uint32_t dwInOctets;
  uint32_t dwInUcastPkts;
  uint32_t dwInNUcastPkts;
  uint32_t dwInDiscards;
  uint32_t dwInErrors;
  uint32_t dwInUnknownProtos;
  uint32_t dwOutOctets;
  uint32_t dwOutUcastPkts;
  uint32_t dwOutNUcastPkts;
  uint32_t dwOutDiscards;
  uint32_t dwOutErrors;
  uint32_t dwOutQLen;
  uint32_t dwDescrLen;
  uint8_t bDescr[256];
};
static_assert(sizeof(MIB_IFROW) == 860, "MIB_IFROW");

struct MIB_IFTABLE {
  uint32_t dwNumEntries;
  MIB_IFROW table[1];
};
static_assert(sizeof(MIB_IFTABLE) == 864, "MIB_IFTABLE");

// Addresses in network byte order, as Windows keeps them.
struct MIB_IPFORWARDROW {
  uint32_t dwForwardDest;
  uint32_t dwForwardMask;
  uint32_t dwForwardPolicy;
  uint32_t dwForwardNextHop;
  uint32_t dwForwardIfIndex;
  uint32_t dwForwardType;
  uint32_t dwForwardProto;
  uint32_t dwForwardAge;
  uint32_t dwForwardNextHopAS;
  uint32_t dwForwardMetric1;
  uint32_t dwForwardMetric2;
  uint32_t dwForwardMetric3;
  uint32_t dwForwardMetric4;
  uint32_t dwForwardMetric5;
};
static_assert(sizeof(MIB_IPFORWARDROW) == 56, "MIB_IPFORWARDROW");

typedef uint32_t (*GetAdaptersInfoFn)(IP_ADAPTER_INFO* info, uint32_t* size);
typedef uint32_t (*GetIfTableFn)(MIB_IFTABLE* table, uint32_t* size, BOOL sorted);
typedef uint32_t (*GetBestInterfaceFn)(uint32_t destination, uint32_t* index);
typedef uint32_t (*GetBestRouteFn)(uint32_t destination, uint32_t source, MIB_IPFORWARDROW* row);

// A chain of records, each adapter's further addresses after the records
// in the same buffer. Too small a *size: ERROR_BUFFER_OVERFLOW and the size
// needed; no adapters: ERROR_NO_DATA.
uint32_t GetAdaptersInfo(IP_ADAPTER_INFO* info, uint32_t* size);
// Too small a *size: ERROR_INSUFFICIENT_BUFFER and the size needed.
uint32_t GetIfTable(MIB_IFTABLE* table, uint32_t* size, BOOL sorted);
// ERROR_NOT_FOUND when no route reaches the destination.
uint32_t GetBestInterface(uint32_t destination, uint32_t* index);
uint32_t GetBestRoute(uint32_t destination, uint32_t source, MIB_IPFORWARDROW* row);

}  // namespace platform
