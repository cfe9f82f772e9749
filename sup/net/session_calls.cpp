/*
 * Asks a connection's peer for its sessions or their addresses, sends it this machine's addresses,
 * and resolves a text to an address with the local session list consulted first. The remote calls
 * hand PrvSupportExchange a request length, a lambda that fills the request and one that handles
 * the reply. Both queries zero the caller's count and pointer before the exchange, then copy the
 * reply's records into a block the caller must release.
 */
#include "sup/net/session_calls.h"

#include <strings.h>

#include <cstring>

#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session.h"
#include "sup/net/session_request.h"
#include "sup/net/socket.h"
#include "sup/net/support_exchange.h"
#include "sup/service/registration.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/trace/trace.h"

namespace {

// A copy of count records of size bytes from offset of the reply, which
// must hold them all.
uint32_t CopyRecords(const _tagSYSCMD_HDR* reply, uint32_t offset, uint32_t size,
                     const char* description, uint32_t* count, void** out) {
  // The subtraction below is unsigned: a reply shorter than offset would wrap to a huge room and
  // let a false count pass.
  if (reply->commandLength < offset) return SVC_BAD_ARGUMENT;
  uint32_t n = 0;
  std::memcpy(&n, reinterpret_cast<const uint8_t*>(reply) + SYS_CMD_HEADER_LENGTH, sizeof(n));
  // Dividing the room avoids the overflow that n * size could hit. With 40-byte records at offset
  // 52, a 132-byte reply has room for 80 / 40 = 2, so a count of 3 is refused.
  if (n > (reply->commandLength - offset) / size) {
    Msg(CONNECTION, "Con: Reply of %lu bytes claims %lu records", reply->commandLength, n);
    return SVC_BAD_ARGUMENT;
  }
  // An empty list succeeds with the zero count and null pointer the callers stored.
  if (n == 0) return SVC_OK;
  uint32_t status = SvcAllocateMemory(n * size, 0, description, out);
  if (status != SVC_OK) return status;
  std::memcpy(*out, reinterpret_cast<const uint8_t*>(reply) + offset, n * size);
  *count = n;
  return SVC_OK;
}

struct NameSearch {
  const char* name;
  _tagSYSADR address;
  bool found;
};

// Compares without regard to case and returns 1 to stop the walk at the first match. The address
// is copied because the session is pinned only during the visit.
uint32_t MatchName(_tagSYSSES* ses, void* context) {
  NameSearch* search = static_cast<NameSearch*>(context);
  if (strcasecmp(ses->peerHostName, search->name) != 0) return 0;
  search->address = ses->address;
  search->found = true;
  return 1;
}

}  // namespace

uint32_t SvcGetRemoteSessionInfo(uint64_t conn, uint32_t* count,
                                 _tagSVC_SYS_SESSION_INFO** records) {
  if (count == nullptr || records == nullptr) return SVC_BAD_ARGUMENT;
  *count = 0;
  *records = nullptr;
  return PrvSupportExchange(
      conn, SVC_SUP_COMMAND_SESSION_INFO, SYS_CMD_HEADER_LENGTH, [](_tagSYSCMD_HDR*) {},
      [&](const _tagSYSCMD_HDR* reply) {
        return CopyRecords(reply, SVC_SUP_SESSION_LIST_HEAD, SVC_SUP_SESSION_RECORD,
                           "Con: Session info buffer", count, reinterpret_cast<void**>(records));
      });
}

uint32_t SvcGetRemoteSessionAddresses(uint64_t conn, uint32_t, void*, uint32_t* count,
                                      _tagSYSADR** addresses) {
  if (count == nullptr || addresses == nullptr) return SVC_BAD_ARGUMENT;
  *count = 0;
  *addresses = nullptr;
  return PrvSupportExchange(
      conn, SVC_SUP_COMMAND_SESSION_ADDRESSES, SVC_SUP_SESSION_ADDRESSES_REQUEST,
      [](_tagSYSCMD_HDR* p) {
        std::memset(reinterpret_cast<uint8_t*>(p) + SYS_CMD_HEADER_LENGTH, 0,
                    SVC_SUP_SESSION_ADDRESSES_REQUEST - SYS_CMD_HEADER_LENGTH);
      },
      [&](const _tagSYSCMD_HDR* reply) {
        // Records start at 52, after the 48-byte header and the 4-byte count.
        return CopyRecords(reply, 52, sizeof(_tagSYSADR), "Con: remote session address buffer",
                           count, reinterpret_cast<void**>(addresses));
      });
}

uint32_t SvcNotifyRemoteConnectionOfNewIps(uint64_t conn) {
  uint32_t count = 0;
  _tagSYSADR* addresses = nullptr;
  char host[256] = {};
  uint32_t status = SvcGetLocalIpsAndHostName(&count, &addresses, sizeof(host), host);
  if (status != SVC_OK) return status;
  const uint32_t length = SVC_SUP_NEW_ADDRESSES_HEAD + count * sizeof(_tagSYSADR);
  status = PrvSupportExchange(
      conn, SVC_SUP_COMMAND_NEW_ADDRESSES, length,
      [&](_tagSYSCMD_HDR* p) {
        auto* request = reinterpret_cast<_tagSVC_SYS_NEW_ADDRESSES*>(p);
        std::memcpy(request->hostName, host, sizeof(request->hostName));
        request->capabilities = PrvSessionConfig()->capabilities;
        if (count) std::memcpy(request->addresses, addresses, count * sizeof(_tagSYSADR));
      },
      [](const _tagSYSCMD_HDR*) { return uint32_t(SVC_OK); });
  // Released only now, on success or failure, since the fill lambda reads the array during the
  // exchange.
  if (addresses) SvcReleaseMemory(addresses);
  if (status == SVC_OK) SvcUpdateRegistration();
  return status;
}

uint32_t SvcGetSessionAddressFromString(const char* text, _tagSYSADR* address) {
  if (text == nullptr || address == nullptr) return SVC_BAD_ARGUMENT;
  NameSearch search = {text, {}, false};
  PrvForEachSession(MatchName, &search);
  // A peer host name from a live session wins; other text goes to the general address parser.
  if (!search.found) return SvcGetAddressFromString(text, address);
  *address = search.address;
  return SVC_OK;
}
