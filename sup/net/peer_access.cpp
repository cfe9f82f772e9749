/*
 * Reduces the configured peer texts to IPv4 network and mask pairs and tests peer addresses
 * against them. Both texts go through one entry parser that resolves names as it reads, so a later
 * test is a plain scan of integers. Setting the list clears the old one first. The list and the
 * any-peer flag are globals without a lock, so they must be filled before other threads start
 * asking.
 */
#include "sup/net/peer_access.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sup/config/profile_api.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

// network is stored already masked, so a test has to mask only the peer's address.
struct Range {
  uint32_t network;
  uint32_t mask;
};

std::vector<Range> g_ranges;
bool g_any = false;

uint32_t Ipv4(const _tagSYSADR& a) {
  return uint32_t(a.address[0]) << 24 | uint32_t(a.address[1]) << 16 | uint32_t(a.address[2]) << 8 |
         a.address[3];
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// host, address or address/prefix.
bool AddEntry(const std::string& entry) {
  if (entry == "*") {
    g_any = true;
    return true;
  }
  std::string host = entry;
  uint32_t prefix = 32;
  size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    host = Trim(entry.substr(0, slash));
    const std::string bits = Trim(entry.substr(slash + 1));
    char* end = nullptr;
    unsigned long value = std::strtoul(bits.c_str(), &end, 10);
    // An empty prefix has its own test because strtoul reads it as 0, which would match every
    // address. The *end test refuses trailing text such as "8x".
    if (bits.empty() || *end != 0 || value > 32) return false;
    prefix = static_cast<uint32_t>(value);
  }
  // A port in the text would be taken by the parser: not an allowed form.
  if (host.empty() || host.find(':') != std::string::npos) return false;
  _tagSYSADR address;
  if (SvcGetAddressFromString(host.c_str(), &address) != SVC_OK) return false;
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  g_ranges.push_back({Ipv4(address) & mask, mask});
  return true;
}

}  // namespace

void PrvClearAllowedPeers() {
  g_ranges.clear();
  g_any = false;
}

void PrvReadAllowedPeers(uint64_t profile) {
  char server[1024] = {};
  SvcGetProfileString(profile, "configuration", "ktsRegistrationAddress", "", sizeof(server),
                      server);
  char list[4096] = {};
  SvcGetProfileString(profile, "configuration", "allowedPeers", "", sizeof(list), list);
  PrvSetAllowedPeers(server, list);
}

void PrvSetAllowedPeers(const char* registrationAddress, const char* peers) {
  PrvClearAllowedPeers();
  std::string server = Trim(registrationAddress ? registrationAddress : "");
  if (!server.empty()) {
    // The registration address may carry a port; the host is what counts.
    size_t colon = server.find(':');
    if (colon != std::string::npos) server = Trim(server.substr(0, colon));
    if (!AddEntry(server))
      Msg(CRITICAL, "Con: Cannot resolve ktsRegistrationAddress host '%s'", server.c_str());
  }
  const std::string list = peers ? peers : "";
  size_t start = 0;
  // The last entry has no comma and sets start to size + 1, which ends the loop. Blank entries are
  // skipped silently, so "a,,b" adds two.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = Trim(list.substr(start, comma - start));
    if (!entry.empty() && !AddEntry(entry))
      Msg(CRITICAL, "Con: Bad entry in allowedPeers left out: '%s'", entry.c_str());
    start = comma + 1;
  }
}

uint32_t PrvIsPeerAllowed(const _tagSYSADR* address) {
  if (address == nullptr || address->kind != SYSADR_IPV4) return 0;
  if (g_any || address->address[0] == 127) return 1;
  const uint32_t ip = Ipv4(*address);
  for (const Range& r : g_ranges)
    if ((ip & r.mask) == r.network) return 1;
  return 0;
}
