// The host's interface and routing tables in the terms of platform/net.h:
// interfaces from /sys/class/net, IPv4 routes from /proc/net/route.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

namespace platform {

// Win32 errors.
uint32_t ReadHostInterfaces(std::vector<HostInterface>* interfaces);
uint32_t ReadHostRoutes(std::vector<HostRoute>* routes);
// The routes that are up in text of /proc/net/route's form (header line,
// then "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", the
// addresses as hexadecimal in memory order); lines it cannot read are left
// out.
std::vector<HostRoute> ParseRouteTable(const std::string& text);

}  // namespace platform
