#include "sup/net/master_socket.h"

#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/address_text.h"
#include "sup/net/session.h"
#include "sup/net/socket.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kStopped = 0, kRunning = 1, kStopRequested = 2 };
constexpr uint32_t kBacklog = 32;
constexpr uint32_t kStack = 0x8000;

_tagSYSSOCKET g_listener = {0, 0, 0, 0, 0, 0, 0, SYS_NO_SOCKET};
uint32_t g_state = kStopped;

uint32_t State() { return __atomic_load_n(&g_state, __ATOMIC_SEQ_CST); }

uint32_t ListenThread(uint32_t, _tagVariant*) {
  Msg(MSOCKET, "Msk: Master socket is now running");
  while (State() == kRunning) {
    _tagSYSSOCKET accepted = {0, 0, 0, 0, 0, 0, 0, SYS_NO_SOCKET};
    _tagSYSADR peer = {};
    uint32_t status = SvcAccept(&g_listener, &accepted, &peer);
    if (State() != kRunning) {
      if (status == SVC_OK) SvcReleaseSocket(&accepted);
      break;
    }
    if (status != SVC_OK) {
      Msg(MSOCKET,
          "Msk: Socket error accepting connection on connection %ld, connection dropped (%ld)", 0,
          status);
      continue;
    }
    uint32_t type = 0;
    uint32_t length = sizeof(type);
    status = SvcRecvEx(&accepted, 1, &length, &type);
    if (status == SVC_OK && length == sizeof(type) && type == SYS_PKT_SESSION_CONNECT_CLIENT) {
      SvcAllocateServerSession(&peer, &accepted);
    } else {
      // Not a session peer (or silent): it gets nothing.
      SvcReleaseSocket(&accepted);
    }
  }
  Msg(MSOCKET, "Msk: Stop requested, terminating");
  Msg(MSOCKET, "Msk: Master socket is now stopped");
  __atomic_store_n(&g_state, kStopped, __ATOMIC_SEQ_CST);
  return 0;
}

}  // namespace

uint32_t PrvStartMasterSocket() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  if (glb->flags & SVC_INIT_STANDALONE) {
    glb->sessionMode = SES_MODE_SECONDARY;
    return SVC_OK;
  }
  uint32_t status = SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &g_listener);
  if (status == SVC_OK) {
    status = SvcBindSocket(&g_listener, nullptr, PrvGetAgentPort());
    if (status != SVC_OK) {
      Msg(CRITICAL,
          "Failed to host agent serivce on port %lu, ensure no other applications are using this "
          "port",
          PrvGetAgentPort());
    } else {
      glb->sessionMode = SES_MODE_PRIMARY;
      _tagVariant zero = {};
      zero.type = VARIANT_U32;
      SvcRaiseEventAsync(0x1001B, 1, &zero);
    }
  }
  if (status == SVC_OK) status = SvcListen(&g_listener, kBacklog);
  if (status == SVC_OK) {
    __atomic_store_n(&g_state, kRunning, __ATOMIC_SEQ_CST);
    status = SvcAllocateThread(ListenThread, "Sup: Server Socket Listen", kStack, 0, nullptr);
    if (status != SVC_OK) __atomic_store_n(&g_state, kStopped, __ATOMIC_SEQ_CST);
  }
  if (status != SVC_OK) {
    if (g_listener.open) SvcReleaseSocket(&g_listener);
    Msg(MSOCKET, "Msk: Failed to initialize master socket (%e)", status);
  }
  return status;
}

uint32_t PrvStopMasterSocket() {
  Msg(MSOCKET, "Msk: Deinitializing the master socket thread");
  if (State() != kStopped) {
    __atomic_store_n(&g_state, kStopRequested, __ATOMIC_SEQ_CST);
    // The accept loop sees the closed record and ends.
    SvcReleaseSocket(&g_listener);
    while (State() != kStopped) SvcDelay(100);
  } else if (g_listener.open) {
    SvcReleaseSocket(&g_listener);
  }
  Msg(MSOCKET, "Msk: Master socket thread was successfully deinitialized");
  return SVC_OK;
}
