// Adapters, interfaces, routes and protocols of the host, and of a test
// network where the host's own tables cannot show a case.
#include "sup/winext/win_ext_network.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <stdio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_net_tables.h"
#include "platform/net.h"
#include "sup/core/memory.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/winext/win_ext_adapter.h"
#include "sup/winext/win_ext_table.h"

namespace {

using namespace platform;

// Host lists, but for the adapters or routes a test sets.
class TestNetwork : public NetworkWrapper {
 public:
  // Installs itself as the current network for its lifetime, wrapping the host's own, which still
  // answers whatever is not overridden.
  TestNetwork() : NetworkWrapper(PosixNetwork()) { previous_ = SetNet(this); }
  // Puts back the network that was current before, even when a failed ASSERT leaves the test
  // early.
  ~TestNetwork() override { SetNet(previous_); }

  uint32_t ListAdapters(std::vector<HostAdapter>* out) override {
    // With the flag off the host's list passes through. With it on, an empty vector means a
    // machine without adapters.
    if (!fakeAdapters) return target()->ListAdapters(out);
    *out = adapters;
    return 0;
  }
  uint32_t ListRoutes(std::vector<HostRoute>* out) override {
    if (!fakeRoutes) return target()->ListRoutes(out);
    *out = routes;
    return 0;
  }

  bool fakeAdapters = false, fakeRoutes = false;
  std::vector<HostAdapter> adapters;
  std::vector<HostRoute> routes;

 private:
  Network* previous_;
};

HostAdapter Adapter(const std::string& name, uint32_t index,
                    std::vector<std::vector<uint8_t>> addressAndMask) {
  HostAdapter adapter;
  adapter.name = adapter.description = name;
  adapter.index = index;
  // Each inner vector has eight bytes, four of address and then four of mask; a shorter one would
  // be read past its end.
  for (const std::vector<uint8_t>& a : addressAndMask) {
    HostAdapter::Address entry{};
    std::memcpy(entry.address, a.data(), 4);
    std::memcpy(entry.mask, a.data() + 4, 4);
    adapter.addresses.push_back(entry);
  }
  return adapter;
}

HostRoute Route(std::vector<uint8_t> destination, std::vector<uint8_t> mask,
                std::vector<uint8_t> gateway, uint32_t index, uint32_t metric) {
  HostRoute route{};
  std::memcpy(route.destination, destination.data(), 4);
  std::memcpy(route.mask, mask.data(), 4);
  std::memcpy(route.gateway, gateway.data(), 4);
  route.index = index;
  route.metric = metric;
  return route;
}

// Gives the command's standard output. Errors are discarded and a shell that cannot start gives an
// empty text, so a missing tool looks like no output and the caller has to handle that.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(("PATH=/usr/sbin:/sbin:$PATH " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The value already has its bytes in network order in memory. Copying them out, instead of
// shifting, gives the dotted order on any host.
std::string Dotted(uint32_t networkOrder) {
  uint8_t a[4];
  std::memcpy(a, &networkOrder, 4);
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

std::string MaskOfLength(int bits) {
  uint8_t a[4] = {};
  // Sets bits from the top of each byte down: for 20 bits the first two bytes become 255 and the
  // third 0x80 + 0x40 + 0x20 + 0x10 = 240, giving 255.255.240.0.
  for (int i = 0; i < bits; ++i) a[i / 8] |= uint8_t(0x80 >> (i % 8));
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

std::string Description(const void* block) {
  char text[64] = {};
  SvcGetMemoryDescription(block, sizeof text, text, nullptr);
  return text;
}

// Counts the adapter list's calls into iphlpapi.
uint32_t g_adapterCalls = 0;
// Stands in for the entry point, so a test can count the calls while the real function does the
// work.
uint32_t CountedGetAdaptersInfo(IP_ADAPTER_INFO* info, uint32_t* size) {
  ++g_adapterCalls;
  return GetAdaptersInfo(info, size);
}

using NetworkFunctions = LibrarySuite;

TEST_F(NetworkFunctions, AdaptersAndAddressesAsIpShowsThem) {
  // "N: name inet a.b.c.d/len ..." per address.
  std::map<std::string, std::set<std::string>> expected;
  std::istringstream lines(Shell("ip -4 -o addr"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, name, family, cidr;
    if (!(fields >> number >> name >> family >> cidr) || family != "inet") continue;
    const size_t slash = cidr.find('/');
    expected[name].insert(cidr.substr(0, slash) + " " +
                          MaskOfLength(std::stoi(cidr.substr(slash + 1))));
  }
  // No output may simply mean that the ip tool is absent, so there is nothing to compare with.
  if (expected.empty()) GTEST_SKIP() << "ip -4 addr lists nothing";

  IP_ADAPTER_INFO* adapters = nullptr;
  ASSERT_EQ(SvcExtGetAdaptersInfo(&adapters), 0u);
  EXPECT_EQ(Description(adapters), "Osd: Windows adpater info buffer");
  std::map<std::string, std::set<std::string>> listed;
  for (IP_ADAPTER_INFO* a = adapters; a; a = a->Next) {
    EXPECT_EQ(a->Index, if_nametoindex(a->AdapterName)) << a->AdapterName;
    for (IP_ADDR_STRING* e = &a->IpAddressList; e; e = e->Next)
      if (std::strcmp(e->IpAddress, "0.0.0.0") != 0)
        listed[a->AdapterName].insert(std::string(e->IpAddress) + " " + e->IpMask);
    if (std::strcmp(a->AdapterName, "lo") == 0) EXPECT_EQ(a->Type, MIB_IF_TYPE_LOOPBACK);
  }
  EXPECT_EQ(listed, expected);
  SvcReleaseMemory(adapters);
}

TEST_F(NetworkFunctions, ManyAdaptersGrowTheBlockOnceAndComeBackWhole) {
  TestNetwork net;
  net.fakeAdapters = true;
  // Three addresses per adapter: the first is stored inside the adapter's own record, the other
  // two need an extra record each.
  for (uint32_t i = 0; i < 12; ++i)
    net.adapters.push_back(Adapter("eth" + std::to_string(i), i + 2,
                                   {{10, uint8_t(i), 0, 1, 255, 255, 0, 0},
                                    {10, uint8_t(i), 0, 2, 255, 255, 0, 0},
                                    {10, uint8_t(i), 0, 3, 255, 255, 255, 0}}));
  const uint32_t liveBefore = SvcGetGlobalDataEx()->memoryLiveCount;
  const auto saved = g_pfnGetAdaptersInfo;
  // The function under test calls through this pointer, so replacing it is enough to count the
  // calls.
  g_pfnGetAdaptersInfo = &CountedGetAdaptersInfo;
  g_adapterCalls = 0;
  IP_ADAPTER_INFO* adapters = nullptr;
  const uint32_t status = SvcExtGetAdaptersInfo(&adapters);
  // Restored before the first ASSERT, which would leave the test and keep the counter installed
  // for later ones.
  g_pfnGetAdaptersInfo = saved;
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(g_adapterCalls, 2u) << "one call too small, one after the single growth";
  uint32_t size = 0;
  SvcGetMemorySize(adapters, &size);
  // The grown block has exactly the size needed: 12 adapter records plus 12 * 2 = 24 further
  // address records.
  EXPECT_EQ(size, 12 * sizeof(IP_ADAPTER_INFO) + 24 * sizeof(IP_ADDR_STRING));

  std::vector<std::string> seen;
  for (IP_ADAPTER_INFO* a = adapters; a; a = a->Next)
    for (IP_ADDR_STRING* e = &a->IpAddressList; e; e = e->Next)
      seen.push_back(std::string(a->AdapterName) + " " + e->IpAddress + " " + e->IpMask);
  // 12 adapters with three addresses make 36 lines, and the last is the third address of eth11, so
  // neither chain was cut short.
  ASSERT_EQ(seen.size(), 36u);
  EXPECT_EQ(seen[0], "eth0 10.0.0.1 255.255.0.0");
  EXPECT_EQ(seen[35], "eth11 10.11.0.3 255.255.255.0");
  SvcReleaseMemory(adapters);
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, liveBefore);
}

TEST_F(NetworkFunctions, AFailedAdapterListIsTracedAndLeavesNoBlock) {
  TestNetwork net;
  net.fakeAdapters = true;  // and none
  const uint32_t liveBefore = SvcGetGlobalDataEx()->memoryLiveCount;
  TraceCapture trace({SOCKET});
  // Any non-null address will do; the call must replace it with null on failure.
  IP_ADAPTER_INFO* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(&net);
  // The Windows error 232 appears in the trace, while the caller gets the mapped status 122.
  EXPECT_EQ(SvcExtGetAdaptersInfo(&adapters), 122u);
  EXPECT_EQ(adapters, nullptr);
  EXPECT_TRUE(trace.Contains("Sock: Unexpected os error 232 when getting adapter info"));
  // The block allocated for the attempt must have been released, since the caller gets no pointer
  // to free.
  EXPECT_EQ(SvcGetGlobalDataEx()->memoryLiveCount, liveBefore);
}

TEST_F(NetworkFunctions, TheInterfaceTableListsEveryHostInterface) {
  MIB_IFTABLE* table = nullptr;
  ASSERT_EQ(SvcExtGetIfTable(&table), 0u);
  EXPECT_EQ(Description(table), "Osd: Windows if table buffer");
  std::set<uint32_t> indexes;
  struct if_nameindex* names = if_nameindex();
  ASSERT_NE(names, nullptr);
  // The host's array ends with an entry whose index is 0.
  for (struct if_nameindex* n = names; n->if_index; ++n) indexes.insert(n->if_index);
  if_freenameindex(names);
  std::set<uint32_t> listed;
  bool loopback = false;
  for (uint32_t i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IFROW& row = table->table[i];
    listed.insert(row.dwIndex);
    // The row carries the interface name in its description, which is how the loopback row is
    // found; its type, index and state must then agree.
    if (std::string(reinterpret_cast<const char*>(row.bDescr)) == "lo")
      loopback = row.dwType == MIB_IF_TYPE_LOOPBACK && row.dwIndex == if_nametoindex("lo") &&
                 row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP;
  }
  EXPECT_EQ(listed, indexes);
  EXPECT_TRUE(loopback);
  SvcReleaseMemory(table);
}

TEST_F(NetworkFunctions, BestInterfaceAndRouteOfTheHost) {
  const uint8_t loopback[4] = {127, 0, 0, 1};
  uint32_t index = 0;
  ASSERT_EQ(SvcExtGetBestInterface(loopback, &index), 0u);
  EXPECT_EQ(index, if_nametoindex("lo"));

  // The default route as /proc/net/route has it: the lowest metric wins.
  std::ifstream in("/proc/net/route");
  // The same parser that the network layer offers is used for the expectation; its reading of the
  // file's format is checked by the RouteTable test at the end.
  const std::vector<HostRoute> routes =
      ParseRouteTable(std::string(std::istreambuf_iterator<char>(in), {}));
  const HostRoute* fallback = nullptr;
  for (const HostRoute& route : routes) {
    uint32_t destination, mask;
    std::memcpy(&destination, route.destination, 4);
    std::memcpy(&mask, route.mask, 4);
    // A default route has destination and mask both zero. The strict comparison keeps the first of
    // several with an equal metric.
    if (destination == 0 && mask == 0 && (!fallback || route.metric < fallback->metric))
      fallback = &route;
  }
  // An address from a range reserved for documentation, so a host is not expected to have a route
  // of its own for it and the default route decides.
  const uint8_t remote[4] = {198, 51, 100, 7};
  MIB_IPFORWARDROW row;
  // A host without a default route is a valid case: the lookup must then fail, and the row is not
  // looked at.
  if (!fallback) {
    EXPECT_EQ(SvcExtGetBestRoute(remote, &row), 122u);
    return;
  }
  ASSERT_EQ(SvcExtGetBestRoute(remote, &row), 0u);
  uint32_t gateway;
  std::memcpy(&gateway, fallback->gateway, 4);
  EXPECT_EQ(Dotted(row.dwForwardNextHop), Dotted(gateway));
  EXPECT_EQ(row.dwForwardIfIndex, fallback->index);
  EXPECT_EQ(row.dwForwardMask, 0u);
}

TEST_F(NetworkFunctions, TheLongestPrefixWinsThenTheLowerMetric) {
  TestNetwork net;
  net.fakeAdapters = net.fakeRoutes = true;
  // The adapters' addresses and masks take part in the choice as subnets directly reached,
  // although no route below names them.
  net.adapters = {Adapter("lo", 1, {{127, 0, 0, 1, 255, 0, 0, 0}}),
                  Adapter("eth0", 2, {{192, 168, 1, 5, 255, 255, 255, 0}})};
  // Indexes 3 to 5 belong to no adapter in the list; they differ so that the result shows which
  // route was taken.
  net.routes = {Route({0, 0, 0, 0}, {0, 0, 0, 0}, {192, 168, 1, 1}, 2, 100),
                Route({10, 0, 0, 0}, {255, 0, 0, 0}, {192, 168, 1, 2}, 3, 10),
                Route({10, 1, 0, 0}, {255, 255, 0, 0}, {192, 168, 1, 3}, 4, 50),
                Route({10, 1, 0, 0}, {255, 255, 0, 0}, {192, 168, 1, 4}, 5, 20)};
  struct Case {
    uint8_t address[4];
    uint32_t index;
    const char* nextHop;
  } cases[] = {
      {{10, 0, 0, 1}, 3, "192.168.1.2"},      // bytes in written order
      {{10, 1, 2, 3}, 5, "192.168.1.4"},      // longer prefix, lower metric
      {{198, 51, 100, 7}, 2, "192.168.1.1"},  // the default route
      {{192, 168, 1, 77}, 2, "0.0.0.0"},      // on the adapter's own subnet
      {{127, 0, 0, 9}, 1, "0.0.0.0"},         // the loopback subnet beats the default
      {{192, 168, 1, 5}, 2, "0.0.0.0"},       // an address of the machine's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Dotted(*reinterpret_cast<const uint32_t*>(c.address)));
    uint32_t index = 0;
    ASSERT_EQ(SvcExtGetBestInterface(c.address, &index), 0u);
    EXPECT_EQ(index, c.index);
    MIB_IPFORWARDROW row;
    ASSERT_EQ(SvcExtGetBestRoute(c.address, &row), 0u);
    EXPECT_EQ(row.dwForwardIfIndex, c.index);
    EXPECT_EQ(Dotted(row.dwForwardNextHop), c.nextHop);
  }

  // Without a default route nothing reaches a remote address.
  net.routes.erase(net.routes.begin());
  const uint8_t remote[4] = {198, 51, 100, 7};
  uint32_t index = 0;
  MIB_IPFORWARDROW row;
  // The erased first element was the default route. The 10.x routes and both adapter subnets
  // remain, but none covers 198.51.100.7.
  EXPECT_EQ(SvcExtGetBestInterface(remote, &index), 122u);
  EXPECT_EQ(SvcExtGetBestRoute(remote, &row), 122u);
}

TEST_F(NetworkFunctions, ProtocolsOfTcpAndUdpOverBothFamilies) {
  uint8_t tiny[1];
  // The count starts at 7 so that the reset to 0 can be seen.
  uint32_t length = 1, count = 7;
  EXPECT_EQ(
      SvcExtWSAEnumProtocols(nullptr, reinterpret_cast<WSAPROTOCOL_INFOW*>(tiny), &length, &count),
      123u);
  // A buffer that is too small gives 123 and the bytes needed for all four entries, which lets a
  // caller allocate and ask again.
  EXPECT_EQ(length, 4 * sizeof(WSAPROTOCOL_INFOW));
  EXPECT_EQ(count, 0u);

  std::vector<WSAPROTOCOL_INFOW> all(4);
  // The length is both input and output, so it is set again before every call that should succeed.
  length = uint32_t(all.size() * sizeof all[0]);
  ASSERT_EQ(SvcExtWSAEnumProtocols(nullptr, all.data(), &length, &count), 0u);
  ASSERT_EQ(count, 4u);
  std::set<std::string> kinds;
  // Each key is family/type/protocol in Windows numbers: family 2 is IPv4 and 23 is IPv6, type 1 a
  // stream and 2 datagrams, protocol 6 TCP and 17 UDP.
  for (const WSAPROTOCOL_INFOW& info : all)
    kinds.insert(std::to_string(info.iAddressFamily) + "/" + std::to_string(info.iSocketType) +
                 "/" + std::to_string(info.iProtocol));
  EXPECT_EQ(kinds, (std::set<std::string>{"2/1/6", "2/2/17", "23/1/6", "23/2/17"}));

  // The filter is a list of protocol numbers ended by 0. UDP matches once per family, hence two
  // entries.
  const int32_t udp[] = {17, 0};
  length = uint32_t(all.size() * sizeof all[0]);
  ASSERT_EQ(SvcExtWSAEnumProtocols(udp, all.data(), &length, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(all[0].iProtocol, 17);
  EXPECT_EQ(all[1].iProtocol, 17);

  const int32_t unknown[] = {99, 0};
  // A filter that matches nothing is an error, not an empty success.
  EXPECT_EQ(SvcExtWSAEnumProtocols(unknown, all.data(), &length, &count), 57u);
}

TEST(RouteTable, TheLinesThatAreUpAndReadable) {
  // Addresses are hexadecimal 32-bit numbers as a little-endian host holds them: 0100A8C0 lies in
  // memory as C0 A8 00 01, which is 192.168.0.1. The metric is decimal.
  const std::vector<HostRoute> routes = ParseRouteTable(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "lo\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "lo\t0000A8C0\t00000000\t0001\t0\t0\t5\t00FFFFFF\t0\t0\t0\n"
      "lo\t0000000A\t00000000\t0000\t0\t0\t0\t000000FF\t0\t0\t0\n"  // down
      "nosuchif9\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
      "lo\tgarbage\n");
  // Two of the five lines remain. The third has flags 0, the fourth names an interface the host
  // does not have, and the last breaks off after its second field; each is skipped without ending
  // the parse.
  ASSERT_EQ(routes.size(), 2u);
  uint32_t gateway, destination, mask;
  std::memcpy(&gateway, routes[0].gateway, 4);
  EXPECT_EQ(Dotted(gateway), "192.168.0.1");
  EXPECT_EQ(routes[0].metric, 100u);
  std::memcpy(&destination, routes[1].destination, 4);
  std::memcpy(&mask, routes[1].mask, 4);
  EXPECT_EQ(Dotted(destination), "192.168.0.0");
  EXPECT_EQ(Dotted(mask), "255.255.255.0");
  EXPECT_EQ(routes[1].index, if_nametoindex("lo"));
}

}  // namespace
