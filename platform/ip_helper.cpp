/*
 * Answers the IP Helper calls by asking Net() afresh for adapters, interfaces and routes and
 * packing them into fixed-layout records in the caller's buffer. GetAdaptersInfo and GetIfTable
 * work out the full size first and write nothing but that size when the buffer is missing or too
 * small. No state is kept between calls, so the size needed can change between the asking and the
 * filling call. Both best-route calls share FindBestRoute and differ only in how much of its
 * answer they hand out.
 */
#include "platform/ip_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net.h"

namespace platform {
namespace {

// Keeps the four bytes in memory order, so the word is in network order on any host. It serves for
// equality and zero tests, not for ordering.
uint32_t Word(const uint8_t bytes[4]) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

// Cuts the text to size - 1 bytes and terminates it; size must be at least 1, or the subtraction
// wraps.
void CopyText(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

void Dotted(char (&out)[16], const uint8_t* a) {
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

void FillAddress(IP_ADDR_STRING* entry, const uint8_t* address, const uint8_t* mask) {
  entry->Next = nullptr;
  Dotted(entry->IpAddress, address);
  Dotted(entry->IpMask, mask);
  entry->Context = 0;
}

const HostInterface* FindInterface(const std::vector<HostInterface>& list,
                                   const std::string& name) {
  for (const HostInterface& item : list)
    if (item.name == name) return &item;
  return nullptr;
}

uint32_t PrefixLength(const uint8_t mask[4]) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits += uint32_t(__builtin_popcount(mask[i]));
  return bits;
}

// Both sides are masked, so the destination may carry host bits. A zero mask covers every address,
// which is how a default route matches.
bool Covers(const uint8_t destination[4], const uint8_t mask[4], const uint8_t address[4]) {
  for (int i = 0; i < 4; ++i)
    if ((address[i] & mask[i]) != (destination[i] & mask[i])) return false;
  return true;
}

// The best route to an address (network order) and whether it is the
// routing table's (not an adapter's own subnet or address).
uint32_t FindBestRoute(uint32_t destination, HostRoute* best, bool* fromTable) {
  uint8_t address[4];
  std::memcpy(address, &destination, 4);
  std::vector<HostAdapter> adapters;
  std::vector<HostRoute> routes;
  uint32_t error = Net()->ListAdapters(&adapters);
  if (error == 0) error = Net()->ListRoutes(&routes);
  if (error != 0) return error;
  // Entries added after this point are made from adapter subnets; the position in the list later
  // tells them from the table's routes.
  const size_t tableRoutes = routes.size();
  for (const HostAdapter& adapter : adapters) {
    for (const HostAdapter::Address& own : adapter.addresses) {
      if (Word(own.address) == 0) continue;
      if (Word(own.address) == Word(address)) {
        // An address of the machine's own: a host route on its adapter.
        *best = HostRoute{};
        std::memcpy(best->destination, address, 4);
        std::memset(best->mask, 0xFF, 4);
        best->index = adapter.index;
        *fromTable = false;
        return 0;
      }
      HostRoute subnet{};
      for (int i = 0; i < 4; ++i) subnet.destination[i] = own.address[i] & own.mask[i];
      std::memcpy(subnet.mask, own.mask, 4);
      subnet.index = adapter.index;
      routes.push_back(subnet);
    }
  }
  // Points into routes, so it may be set only once the list has stopped growing.
  const HostRoute* chosen = nullptr;
  size_t chosenAt = 0;
  for (size_t i = 0; i < routes.size(); ++i) {
    const HostRoute& route = routes[i];
    if (!Covers(route.destination, route.mask, address)) continue;
    if (chosen) {
      const uint32_t length = PrefixLength(route.mask), chosenLength = PrefixLength(chosen->mask);
      if (length < chosenLength || (length == chosenLength && route.metric >= chosen->metric))
        continue;
    }
    chosen = &route;
    chosenAt = i;
  }
  if (!chosen) return ERROR_NOT_FOUND;
  *best = *chosen;
  *fromTable = chosenAt < tableRoutes;
  return 0;
}

}  // namespace

uint32_t GetAdaptersInfo(IP_ADAPTER_INFO* info, uint32_t* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<HostAdapter> adapters;
  uint32_t error = Net()->ListAdapters(&adapters);
  if (error != 0) return error;
  if (adapters.empty()) return ERROR_NO_DATA;
  std::vector<HostInterface> interfaces;
  std::vector<HostRoute> routes;
  Net()->ListInterfaces(&interfaces);  // extras only: the list stands without them
  Net()->ListRoutes(&routes);

  // The first address lives inside the record, so only further ones need room: two adapters with
  // three addresses and one need 2 * 704 + 2 * 48 = 1504 bytes.
  size_t extra = 0;
  for (const HostAdapter& adapter : adapters)
    extra += adapter.addresses.empty() ? 0 : adapter.addresses.size() - 1;
  const size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
  if (!info || *size < needed) {
    *size = uint32_t(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Zeroing also settles the fields not filled below, such as CurrentIpAddress, DhcpEnabled and
  // the lease times.
  std::memset(info, 0, needed);
  // Walks the space behind the last record, shared by all adapters. It moves once per further
  // address, which is exactly what extra counted.
  IP_ADDR_STRING* more = reinterpret_cast<IP_ADDR_STRING*>(info + adapters.size());
  const uint8_t none[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < adapters.size(); ++i) {
    const HostAdapter& host = adapters[i];
    IP_ADAPTER_INFO& record = info[i];
    record.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
    record.ComboIndex = host.index;
    record.Index = host.index;
    CopyText(record.AdapterName, sizeof record.AdapterName, host.name);
    CopyText(record.Description, sizeof record.Description, host.description);
    record.Type = MIB_IF_TYPE_OTHER;
    // Adapters and interfaces are joined by name; without a match the type stays MIB_IF_TYPE_OTHER
    // and the address length 0.
    if (const HostInterface* item = FindInterface(interfaces, host.name)) {
      record.Type = item->type;
      record.AddressLength = uint32_t(std::min<size_t>(item->physicalAddress.size(), 8));
      std::memcpy(record.Address, item->physicalAddress.data(), record.AddressLength);
    }
    if (host.addresses.empty()) {
      FillAddress(&record.IpAddressList, none, none);
    } else {
      FillAddress(&record.IpAddressList, host.addresses[0].address, host.addresses[0].mask);
      IP_ADDR_STRING* last = &record.IpAddressList;
      for (size_t j = 1; j < host.addresses.size(); ++j, ++more) {
        FillAddress(more, host.addresses[j].address, host.addresses[j].mask);
        last->Next = more;
        last = more;
      }
    }
    const uint8_t* gateway = none;
    // A default route has a zero mask and a gateway; the first one listed for this adapter is
    // taken, without comparing metrics.
    for (const HostRoute& route : routes)
      if (route.index == host.index && Word(route.mask) == 0 && Word(route.gateway) != 0) {
        gateway = route.gateway;
        break;
      }
    FillAddress(&record.GatewayList, gateway, none);
    FillAddress(&record.DhcpServer, none, none);
    FillAddress(&record.PrimaryWinsServer, none, none);
    FillAddress(&record.SecondaryWinsServer, none, none);
  }
  return 0;
}

uint32_t GetIfTable(MIB_IFTABLE* table, uint32_t* size, BOOL sorted) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<HostInterface> interfaces;
  uint32_t error = Net()->ListInterfaces(&interfaces);
  if (error != 0) return error;
  if (sorted)
    std::sort(interfaces.begin(), interfaces.end(),
              [](const HostInterface& a, const HostInterface& b) { return a.index < b.index; });
  // The struct already declares one row, so rows are counted from the array's offset: three
  // interfaces need 4 + 3 * 860 = 2584 bytes. With no interfaces room for one row is still
  // required, so the buffer is never smaller than sizeof(MIB_IFTABLE).
  const size_t needed =
      offsetof(MIB_IFTABLE, table) + std::max<size_t>(interfaces.size(), 1) * sizeof(MIB_IFROW);
  if (!table || *size < needed) {
    *size = uint32_t(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memset(table, 0, needed);
  table->dwNumEntries = uint32_t(interfaces.size());
  for (size_t i = 0; i < interfaces.size(); ++i) {
    const HostInterface& item = interfaces[i];
    MIB_IFROW& row = table->table[i];
    // Stopping at 255 leaves the last element zero from the memset, as the terminator.
    for (size_t c = 0; c < item.name.size() && c < 255; ++c)
      row.wszName[c] = char16_t(static_cast<unsigned char>(item.name[c]));
    row.dwIndex = item.index;
    row.dwType = item.type;
    row.dwMtu = item.mtu;
    row.dwSpeed = item.speed;
    row.dwPhysAddrLen = uint32_t(std::min<size_t>(item.physicalAddress.size(), 8));
    std::memcpy(row.bPhysAddr, item.physicalAddress.data(), row.dwPhysAddrLen);
    row.dwAdminStatus = item.up ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
    row.dwOperStatus =
        item.operational ? MIB_IF_OPER_STATUS_OPERATIONAL : MIB_IF_OPER_STATUS_NON_OPERATIONAL;
    // The counters are 32-bit, as Windows keeps them: they wrap.
    row.dwInOctets = uint32_t(item.inOctets);
    row.dwInUcastPkts = uint32_t(item.inPackets);
    row.dwInDiscards = uint32_t(item.inDiscards);
    row.dwInErrors = uint32_t(item.inErrors);
    row.dwOutOctets = uint32_t(item.outOctets);
    row.dwOutUcastPkts = uint32_t(item.outPackets);
    row.dwOutDiscards = uint32_t(item.outDiscards);
    row.dwOutErrors = uint32_t(item.outErrors);
    // The length counts the terminator: "eth0" gives 5, with four bytes copied and the fifth
    // already zero.
    row.dwDescrLen = uint32_t(std::min<size_t>(item.name.size() + 1, sizeof row.bDescr));
    std::memcpy(row.bDescr, item.name.c_str(), row.dwDescrLen - 1);
  }
  return 0;
}

uint32_t GetBestInterface(uint32_t destination, uint32_t* index) {
  if (!index) return ERROR_INVALID_PARAMETER;
  HostRoute route;
  bool fromTable = false;
  uint32_t error = FindBestRoute(destination, &route, &fromTable);
  if (error != 0) return error;
  *index = route.index;
  return 0;
}

// The unnamed source address plays no part in the choice.
uint32_t GetBestRoute(uint32_t destination, uint32_t, MIB_IPFORWARDROW* row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  HostRoute route;
  bool fromTable = false;
  uint32_t error = FindBestRoute(destination, &route, &fromTable);
  if (error != 0) return error;
  *row = MIB_IPFORWARDROW{};
  row->dwForwardDest = Word(route.destination);
  row->dwForwardMask = Word(route.mask);
  row->dwForwardNextHop = Word(route.gateway);
  row->dwForwardIfIndex = route.index;
  row->dwForwardType = Word(route.gateway) ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
  row->dwForwardProto = fromTable ? MIB_IPPROTO_NETMGMT : MIB_IPPROTO_LOCAL;
  row->dwForwardMetric1 = route.metric;
  row->dwForwardMetric2 = row->dwForwardMetric3 = row->dwForwardMetric4 = row->dwForwardMetric5 =
      0xFFFFFFFFu;
  return 0;
}

}  // namespace platform
