// Support commands 32 and 33: an agent registers itself on this node, and
// a client pairs its connection with a registered agent. Off unless the
// configuration enables the proxy: command 32 is not authenticated, and
// any admitted peer could otherwise relay through this node to every
// agent registered on it.
#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/net/proxy.h"
#include "sup/net/session.h"
#include "sup/service/support_commands.h"
#include "sup/trace/trace.h"

namespace {

bool ProxyEnabled(uint64_t connection, uint32_t commandId) {
  if (PrvSessionConfig()->enableProxy) return true;
  Msg(PROXY, "Pxy: Command %lu on connection %h refused: the proxy is not enabled", commandId,
      connection);
  return false;
}

}  // namespace

uint32_t PrvProxyRegisterService(_tagSYSINS*, uint64_t connection, uint32_t,
                                 _tagSYSCMD_HDR* packet) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  if (!ProxyEnabled(connection, SVC_SUP_COMMAND_PROXY_REGISTER)) return SVC_NOT_INITIALISED;
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, connection, &con) != SVC_OK)
    return SVC_CONNECTION_INVALID;
  _tagSYSSES* ses = nullptr;
  const uint64_t session = con->session;
  uint32_t status = SVC_OK;
  if (session == 0 || SvcGetPointer(HANDLE_TYPE_SESSION, session, &ses) != SVC_OK) {
    status = SVC_BAD_ARGUMENT;
  } else {
    Msg(PROXY, "Pxy: Registering agent %a", &con->peerAddress);
    __atomic_add_fetch(&ses->proxyCount, 1, __ATOMIC_SEQ_CST);
    SvcPutPointer(HANDLE_TYPE_SESSION, session, &ses);
  }
  SvcPutPointer(HANDLE_TYPE_CONNECTION, connection, &con);
  return status;
}

uint32_t PrvProxyPairService(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  if (!ProxyEnabled(connection, SVC_SUP_COMMAND_PROXY_PAIR)) return SVC_NOT_INITIALISED;
  if (length < SVC_SUP_PROXY_PAIR_LENGTH) {
    Msg(PROXY, "Pxy: Pairing request of %lu bytes on connection %h is short", length, connection);
    return SVC_BAD_ARGUMENT;
  }
  const _tagSYSADR target = reinterpret_cast<const _tagSVC_SYS_PROXY_PAIR*>(packet)->target;
  _tagSYSSES* agent = nullptr;
  const uint64_t agentSession = PrvFindProxyAgent(&target, &agent);
  if (agentSession == 0) {
    Msg(PROXY, "Pxy: No agent registered at %a", &target);
    return SVC_PROXY_NOT_REGISTERED;
  }
  _tagSYSCON* con = nullptr;
  _tagSYSSES* ses = nullptr;
  uint32_t status = SVC_OK;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, connection, &con) != SVC_OK) {
    con = nullptr;
    status = SVC_CONNECTION_INVALID;
  } else if (con->session == 0 ||
             SvcGetPointer(HANDLE_TYPE_SESSION, con->session, &ses) != SVC_OK) {
    ses = nullptr;
    status = SVC_SESSION_INVALID;
  }
  if (status == SVC_OK) {
    Msg(PROXY, "Pxy: paring  %a->%a", &ses->address, &agent->address);
    SvcLockResource(ses->mutex);
    ses->proxyAddress = agent->address;
    SvcUnlockResource(ses->mutex);
    SvcLockResource(agent->mutex);
    agent->proxyAddress = ses->address;
    SvcUnlockResource(agent->mutex);
    // The pair rides on the session the agent opened to this node: an
    // agent behind a proxy is not reachable any other way.
    // Counted once per pair, so that undoing the pair balances it.
    if (__atomic_load_n(&con->proxyPair, __ATOMIC_SEQ_CST) == 0) {
      uint64_t pair = 0;
      status = PrvAllocateSessionConnection(agentSession, con->purpose, &pair);
      if (status == SVC_OK) {
        __atomic_store_n(&con->proxyPair, pair, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&ses->proxyCount, 1, __ATOMIC_SEQ_CST);
      }
    }
  }
  if (ses) SvcPutPointer(HANDLE_TYPE_SESSION, con->session, &ses);
  if (con) SvcPutPointer(HANDLE_TYPE_CONNECTION, connection, &con);
  SvcPutPointer(HANDLE_TYPE_SESSION, agentSession, &agent);
  return status;
}
