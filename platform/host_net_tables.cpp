/*
 * Builds the interface and route lists from small text files that the Linux kernel generates.
 * ReadHostInterfaces takes names and indexes from if_nameindex, then fills each record from the
 * files in that interface's folder. ReadHostRoutes hands the whole route file to ParseRouteTable,
 * which works on text alone apart from looking up interface names. Only a failure to get the name
 * list or to open the route file is reported; an unreadable detail file just leaves a default such
 * as zero.
 */
#include "platform/host_net_tables.h"

#include <net/if.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/host_error.h"
#include "platform/types.h"

namespace platform {
namespace {

const uint32_t kRouteUp = 0x1;

// A file that is empty or cannot be opened gives an empty string, which the numeric readers turn
// into 0.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uint64_t ReadNumber(const std::string& path) {
  return std::strtoull(ReadLine(path).c_str(), nullptr, 10);
}

// Each step takes two hex digits and skips one separator: "00:1a:2b" gives 0x00, 0x1A, 0x2B.
// Parsing stops at the first pair strtoul does not consume whole, or after 8 bytes.
std::vector<uint8_t> PhysicalAddress(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 2 <= text.size() && bytes.size() < 8; i += 3) {
    char* end = nullptr;
    unsigned long byte = std::strtoul(text.c_str() + i, &end, 16);
    if (end != text.c_str() + i + 2) break;
    bytes.push_back(uint8_t(byte));
  }
  return bytes;
}

// ARPHRD_* of /sys/class/net/X/type to IF_TYPE.
uint32_t InterfaceType(uint64_t arphrd) {
  if (arphrd == 1) return 6;     // Ethernet
  if (arphrd == 772) return 24;  // loopback
  return 1;
}

// The kernel prints an address as a native integer, so copying the parsed value back restores
// network order: on a little-endian host "0100A8C0" gives 192.168.0.1.
void Address(uint32_t hex, uint8_t out[4]) { std::memcpy(out, &hex, 4); }

}  // namespace

uint32_t ReadHostInterfaces(std::vector<HostInterface>* interfaces) {
  interfaces->clear();
  struct if_nameindex* names = if_nameindex();
  if (!names) return SetLastErrorFromErrno();
  for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
    const std::string dir = std::string("/sys/class/net/") + n->if_name + "/";
    HostInterface item{};
    item.name = n->if_name;
    item.index = n->if_index;
    item.type = InterfaceType(ReadNumber(dir + "type"));
    item.mtu = uint32_t(ReadNumber(dir + "mtu"));
    // speed is in Mbit/s and unreadable for virtual links.
    const long long speed = std::strtoll(ReadLine(dir + "speed").c_str(), nullptr, 10);
    // 4294 is the highest Mbit/s figure whose bit rate fits in 32 bits (4,294,000,000); a faster,
    // negative or unreadable speed becomes 0.
    item.speed = speed > 0 && speed < 4295 ? uint32_t(speed * 1000000) : 0;
    item.physicalAddress = PhysicalAddress(ReadLine(dir + "address"));
    item.up = (std::strtoul(ReadLine(dir + "flags").c_str(), nullptr, 16) & IFF_UP) != 0;
    const std::string state = ReadLine(dir + "operstate");
    // Links such as loopback report "unknown" even while working, so the administrative flag
    // decides for them.
    item.operational = state == "up" || (state == "unknown" && item.up);
    const std::string stats = dir + "statistics/";
    item.inOctets = ReadNumber(stats + "rx_bytes");
    item.inPackets = ReadNumber(stats + "rx_packets");
    item.inErrors = ReadNumber(stats + "rx_errors");
    item.inDiscards = ReadNumber(stats + "rx_dropped");
    item.outOctets = ReadNumber(stats + "tx_bytes");
    item.outPackets = ReadNumber(stats + "tx_packets");
    item.outErrors = ReadNumber(stats + "tx_errors");
    item.outDiscards = ReadNumber(stats + "tx_dropped");
    interfaces->push_back(item);
  }
  if_freenameindex(names);
  return ERROR_SUCCESS;
}

std::vector<HostRoute> ParseRouteTable(const std::string& text) {
  std::vector<HostRoute> routes;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
      continue;
    if ((std::strtoul(flags.c_str(), nullptr, 16) & kRouteUp) == 0) continue;
    // Names are resolved on the running host, so a route over an interface it lacks is dropped.
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) continue;
    HostRoute route{};
    Address(uint32_t(std::strtoul(destination.c_str(), nullptr, 16)), route.destination);
    Address(uint32_t(std::strtoul(gateway.c_str(), nullptr, 16)), route.gateway);
    Address(uint32_t(std::strtoul(mask.c_str(), nullptr, 16)), route.mask);
    route.index = index;
    route.metric = uint32_t(std::strtoul(metric.c_str(), nullptr, 10));
    routes.push_back(route);
  }
  return routes;
}

uint32_t ReadHostRoutes(std::vector<HostRoute>* routes) {
  std::ifstream in("/proc/net/route");
  if (!in) return SetLastErrorFromErrno();
  *routes = ParseRouteTable(std::string(std::istreambuf_iterator<char>(in), {}));
  return ERROR_SUCCESS;
}

}  // namespace platform
