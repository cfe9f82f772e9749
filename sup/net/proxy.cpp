/*
 * Relays requests between two paired connections. One call asks a peer to set up the pairing, one
 * runs a request on the paired connection by lending it the request's own buffer, and one undoes
 * the pairing. They share two atomic values, the session's registration count and the connection's
 * pair handle, both read without the session mutex. Records are reached by handle, pinned while in
 * use and put back on every path.
 */
#include "sup/net/proxy.h"

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/net/session_request.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/trace/trace.h"

namespace {

struct AgentSearch {
  const _tagSYSADR* address;
  uint64_t found;
};

// Keeps the handle and not the pointer, because the walk drops its pin after the visit. Returning
// 1 ends the walk at the first match.
uint32_t MatchAgent(_tagSYSSES* ses, void* context) {
  AgentSearch* search = static_cast<AgentSearch*>(context);
  if (__atomic_load_n(&ses->proxyCount, __ATOMIC_SEQ_CST) == 0 || ses->releasing) return 0;
  if (SvcCompareAddress(&ses->address, search->address, 0) != 0) return 0;
  search->found = ses->handle;
  return 1;
}

}  // namespace

bool PrvIsProxied(const _tagSYSSES* session, const _tagSYSCON* con, uint32_t serviceId) {
  return serviceId != SVC_SERVICE_ID_SUP &&
         __atomic_load_n(&session->proxyCount, __ATOMIC_SEQ_CST) &&
         __atomic_load_n(&con->proxyPair, __ATOMIC_SEQ_CST) != 0;
}

uint64_t PrvFindProxyAgent(const _tagSYSADR* address, _tagSYSSES** session) {
  AgentSearch search = {address, 0};
  PrvForEachSession(MatchAgent, &search);
  // The session may have been released since the walk, which then counts as not found. On a
  // non-zero result the caller owes the SvcPutPointer.
  if (search.found && SvcGetPointer(HANDLE_TYPE_SESSION, search.found, session) != SVC_OK)
    search.found = 0;
  return search.found;
}

uint32_t SvcProxyConnect(uint64_t conn, const _tagSYSCONNECT* connect) {
  if (connect == nullptr) return SVC_BAD_ARGUMENT;
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(conn, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_PROXY_PAIR,
                                       SVC_SUP_PROXY_PAIR_LENGTH, &packet);
  if (status != SVC_OK) return status;
  auto* request = reinterpret_cast<_tagSVC_SYS_PROXY_PAIR*>(packet);
  std::memset(&request->target, 0, sizeof(request->target));
  std::memcpy(request->target.address, connect->targetAddress, sizeof(request->target.address));
  request->target.kind = connect->targetKind;
  request->target.port = connect->targetPort;
  packet->commandLength = SVC_SUP_PROXY_PAIR_LENGTH;
  status = SvcSubmitRequest(conn, &packet);
  SvcReleaseCommand(conn);
  return status;
}

uint32_t SvcProxyForward(uint64_t session, uint64_t conn) {
  _tagSYSSES* ses = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK) return SVC_SESSION_INVALID;
  // A snapshot only: the session's pin is returned before the relay, so the count may change while
  // the request runs.
  const uint32_t registrations = __atomic_load_n(&ses->proxyCount, __ATOMIC_SEQ_CST);
  SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  if (registrations == 0) return SVC_PROXY_NOT_REGISTERED;
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  const uint64_t pair = __atomic_load_n(&con->proxyPair, __ATOMIC_SEQ_CST);
  _tagSYSCON* paired = nullptr;
  // The pair handle can outlive its connection, so the lookup decides. When it fails only con is
  // pinned, and only con is put back.
  if (pair == 0 || SvcGetPointer(HANDLE_TYPE_CONNECTION, pair, &paired) != SVC_OK) {
    SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
    return SVC_CONNECTION_INVALID;
  }
  Msg(PROXY, "Pxy: START request %h (%a) -> %h (%a)", conn, &con->peerAddress, pair,
      &paired->peerAddress);
  uint32_t status = SvcLockConnection(pair);
  if (status == SVC_OK) {
    // The request travels in its own buffer, and the reply comes back in
    // it: no copy either way.
    _tagSYSIO* theirs = nullptr;
    // theirs receives the paired connection's own buffer, to be put back after the submit. Until
    // then conn's slot still names the lent buffer, so nobody else may use conn meanwhile.
    status = SvcSwitchConnectionIOBufferEx_Trace(__FILE__, __LINE__, pair, 0,
                                                 con->requestSlot.buffer, &theirs);
    if (status == SVC_OK) {
      _tagSYSCMD_HDR* packet = SvcIOBufferPacket(paired->requestSlot.buffer);
      packet->type = SYS_PKT_COMMAND_REQUEST;
      status = SvcSubmitRequest(pair, &packet);
      _tagSYSIO* mine = nullptr;
      // Runs after a failed submit too, or the paired connection would keep the lent buffer. mine
      // is what it held after the submit, and conn takes that over as its reply.
      SvcSwitchConnectionIOBufferEx_Trace(__FILE__, __LINE__, pair, 0, theirs, &mine);
      SvcSetConnectionIOBuffer(conn, mine);
    }
    SvcUnlockConnection(pair);
  }
  Msg(PROXY, "Pxy: DONE request %h -> %h (%e)", conn, pair, status);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, pair, &paired);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return status;
}

uint32_t SvcProxyDisconnect(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  // The exchange lets one caller win: a second call reads 0 and returns SVC_OK, so the count drops
  // and the pair is released once per pairing.
  const uint64_t pair = __atomic_exchange_n(&con->proxyPair, 0, __ATOMIC_SEQ_CST);
  const uint64_t session = con->session;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  if (pair == 0) return SVC_OK;
  Msg(PROXY, "Disconnecting proxy %h -> %h", conn, pair);
  _tagSYSSES* ses = nullptr;
  if (session && SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) == SVC_OK) {
    uint32_t count = __atomic_load_n(&ses->proxyCount, __ATOMIC_SEQ_CST);
    // A failed exchange reloads count, so the loop retries with the current value. Testing count
    // first stops it at 0 instead of wrapping to 0xFFFFFFFF.
    while (count && !__atomic_compare_exchange_n(&ses->proxyCount, &count, count - 1, false,
                                                 __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  }
  SvcReleaseConnection(pair);
  return SvcMarkConnectionDead(conn);
}
