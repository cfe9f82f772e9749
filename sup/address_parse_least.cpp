// Least form of the session layer's address parser: what the socket layer
// of the operating system needs (local addresses, bind addresses).
#include <cstring>
#include <string>

#include "sup/address_text.h"
#include "sup/brand.h"
#include "sup/global_data.h"
#include "sup/osd_socket.h"
#include "sup/status.h"

namespace {

const size_t kMaxText = 256;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // Empty or all-blank text has no first character to keep and gives an empty string.
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

uint32_t ConfiguredPort() {
  // The port in the global data wins; 0 there means unset and falls back to the OEM data.
  uint32_t port = SvcGetGlobalDataEx()->agentPort;
  return port != 0 ? port : SvcGetOEMDataEx()->agentPort;
}

}  // namespace

uint32_t SvcGetAddressFromString(const char* text, _tagSYSADR* address) {
  if (text == nullptr || address == nullptr) return SVC_BAD_ARGUMENT;
  memset(address, 0, sizeof *address);
  // strnlen stops at kMaxText, so longer text is cut there and an unterminated buffer is not read
  // past it.
  std::string host = Trim(std::string(text, strnlen(text, kMaxText)));
  uint32_t port = 0;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    std::string digits = Trim(host.substr(colon + 1));
    // Reading stops at the first character that is no digit: "host : 1433x" gives host "host" and
    // port 1433. Without leading digits the port stays 0 and the configured one is used.
    for (size_t i = 0; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
      port = port * 10 + static_cast<uint32_t>(digits[i] - '0');
    host = Trim(host.substr(0, colon));
  }
  if (port == 0) port = ConfiguredPort();
  uint32_t status = OsdGetAddressFromString(host.c_str(), address);
  if (status != SVC_OK) return status;
  // Stored after the lookup, so it replaces whatever port the lookup left in the record.
  address->port = port;
  return SVC_OK;
}
