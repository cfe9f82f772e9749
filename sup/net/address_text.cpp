/*
 * Turns network addresses into text and back, compares them and recognises the local host. Parsing
 * splits the text at its first colon, checks the port and leaves the host to
 * OsdGetAddressFromString; formatting builds the text in a local buffer and copies it out only
 * when it fits. The localhost test on a record goes through its text form. When the text names no
 * port, the agent port from the global record is used, or the brand's if that is 0.
 */
#include "sup/net/address_text.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/osd/osd_socket.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_string.h"
#include "sup/trace/trace.h"

namespace {

const size_t kMaxText = 256;

std::string Trim(std::string text) {
  // SvcTrim works on the characters in place, so the string's size must then be cut back to the
  // new terminator.
  SvcTrim(&text[0]);
  text.resize(strlen(text.c_str()));
  return text;
}

// An empty text is port 0; anything but 0-65535 in decimal is refused, so
// that a typo never reaches the host as another port.
bool ParsePort(const std::string& text, uint32_t* port) {
  *port = 0;
  // Five digits reach at most 99999, so the sum cannot overflow; 70000 passes here and is refused
  // by the range test at the end.
  if (text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *port = *port * 10 + static_cast<uint32_t>(c - '0');
  }
  return *port <= 0xFFFF;
}

uint32_t AddressLength(uint32_t kind) {
  return kind == SYSADR_IPV4 ? 4 : kind == SYSADR_IPV6 ? 16 : 32;
}

}  // namespace

uint32_t PrvGetAgentPort() {
  uint32_t port = SvcGetGlobalDataEx()->agentPort;
  return port != 0 ? port : SvcGetOEMDataEx()->agentPort;
}

uint32_t SvcGetStringFromAddressEx(const _tagSYSADR* address, uint32_t flag, uint32_t size,
                                   char* out) {
  if (out == nullptr) return SVC_BAD_ARGUMENT;
  if (size > 0) out[0] = 0;
  char dotted[16];
  uint32_t status = OsdGetStringFromAddress(address, sizeof dotted, dotted);
  if (status != SVC_OK) return status;
  char text[32];
  if (flag)
    Txtsnprintf(text, sizeof text, "%s:%lu", dotted, address->port);
  else
    Txtsnprintf(text, sizeof text, "%s", dotted);
  const size_t needed = strlen(text) + 1;
  if (needed > size) return SVC_ADDRESS_UNRESOLVED;
  memcpy(out, text, needed);
  return SVC_OK;
}

uint32_t SvcGetStringFromAddress(const _tagSYSADR* address, uint32_t size, char* out) {
  return SvcGetStringFromAddressEx(address, 1, size, out);
}

uint32_t SvcGetAddressFromString(const char* text, _tagSYSADR* address) {
  if (text == nullptr || address == nullptr) return SVC_BAD_ARGUMENT;
  memset(address, 0, sizeof *address);
  std::string host = Trim(std::string(text, strnlen(text, kMaxText)));
  uint32_t port = 0;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    if (!ParsePort(Trim(host.substr(colon + 1)), &port)) {
      Msg(SOCKET, "Sock: Bad port in address '%s'", host.c_str());
      return SVC_BAD_ARGUMENT;
    }
    host = Trim(host.substr(0, colon));
  }
  if (port == 0) port = PrvGetAgentPort();
  uint32_t status = OsdGetAddressFromString(host.c_str(), address);
  if (status != SVC_OK) return status;
  // Stored only once the host is resolved, so a failed lookup does not leave a port behind.
  address->port = port;
  return SVC_OK;
}

int32_t SvcCompareAddress(const _tagSYSADR* a, const _tagSYSADR* b, uint32_t comparePorts) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
  if (comparePorts && a->port != b->port) return a->port < b->port ? -1 : 1;
  if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
  int c = memcmp(a->address, b->address, AddressLength(a->kind));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

uint32_t SvcIsAddressLocalhostByString(const char* text) {
  if (text == nullptr) return 0;
  size_t length = strcspn(text, ":");
  auto is = [&](const char* name) {
    // The lengths must be equal, otherwise the prefix "local" would match "localhost".
    return length == strlen(name) && strncasecmp(text, name, length) == 0;
  };
  return is("localhost") || is("127.0.0.1") ? 1 : 0;
}

uint32_t SvcIsAddressLocalhost(const _tagSYSADR* address) {
  char text[64];
  if (SvcGetStringFromAddress(address, sizeof text, text) != SVC_OK) return 0;
  return SvcIsAddressLocalhostByString(text);
}

uint32_t SvcGetPrimaryAddress(_tagSYSADR* address) {
  return SvcGetAddressFromString("localhost", address);
}
