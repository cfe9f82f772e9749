#include "sup/net/master_socket.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/net/address_text.h"
#include "sup/net/session.h"
#include "sup/net/socket.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kStopped = 0, kRunning = 1, kStopRequested = 2 };
constexpr uint32_t kBacklog = 32;
constexpr uint32_t kStack = 0x8000;

_tagSYSSOCKET g_listener = {0, 0, 0, 0, 0, 0, 0, SYS_NO_SOCKET};
uint32_t g_state = kStopped;

// Accepted sockets whose peer has not got a session yet, and the work items
// that serve them. A watched socket is never closed, so stop may shut it
// down from its own thread.
std::mutex g_newcomerLock;
std::vector<_tagSYSSOCKET*> g_watched;
uint32_t g_newcomers = 0;
bool g_stopping = false;

uint32_t State() { return __atomic_load_n(&g_state, __ATOMIC_SEQ_CST); }

struct Newcomer {
  _tagSYSSOCKET socket;
  _tagSYSADR peer;
};

void NewcomerDone() {
  std::lock_guard<std::mutex> guard(g_newcomerLock);
  g_newcomers--;
}

// Peeks the first four bytes; a session peer gets the rest of the set-up.
uint32_t NewcomerWork(uint64_t, uint32_t, _tagVariant* arguments) {
  Newcomer* n = static_cast<Newcomer*>(arguments[0].value.ptr);
  uint32_t type = 0;
  uint32_t length = sizeof(type);
  PrvWatchNewcomerSocket(&n->socket);
  uint32_t status = SvcRecvEx(&n->socket, 1, &length, &type);
  PrvForgetNewcomerSocket(&n->socket);
  if (status == SVC_OK && length == sizeof(type) && type == SYS_PKT_SESSION_CONNECT_CLIENT) {
    SvcAllocateServerSession(&n->peer, &n->socket);
  } else {
    // Not a session peer (or silent): it gets nothing.
    SvcReleaseSocket(&n->socket);
  }
  SvcReleaseMemory(n);
  NewcomerDone();
  return SVC_OK;
}

// Hands the socket to its own work item; the listener goes back to accept.
void HandOver(_tagSYSSOCKET* accepted, const _tagSYSADR* peer) {
  if (PrvRefuseUnallowedPeer(peer, accepted) != SVC_OK) return;
  Newcomer* n = nullptr;
  uint32_t status =
      SvcAllocateMemory(sizeof(Newcomer), 0, "Msk: Accepted socket", reinterpret_cast<void**>(&n));
  if (status == SVC_OK) {
    n->socket = *accepted;
    n->peer = *peer;
    {
      std::lock_guard<std::mutex> guard(g_newcomerLock);
      g_newcomers++;
    }
    _tagVariant arg = {};
    arg.type = VARIANT_PTR_OBJECT;
    arg.value.ptr = n;
    status = SvcSubmitWork(NewcomerWork, "Msk: Accepted socket work", 0, 1, &arg, nullptr);
    if (status == SVC_OK) return;
    SvcReleaseMemory(n);
    NewcomerDone();
  }
  Msg(MSOCKET, "Msk: Cannot serve the connection from %a, connection dropped (%e)", peer, status);
  SvcReleaseSocket(accepted);
}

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
    HandOver(&accepted, &peer);
  }
  Msg(MSOCKET, "Msk: Stop requested, terminating");
  Msg(MSOCKET, "Msk: Master socket is now stopped");
  __atomic_store_n(&g_state, kStopped, __ATOMIC_SEQ_CST);
  return 0;
}

// Ends what every newcomer waits for and waits until their items are done.
void StopNewcomers() {
  {
    std::lock_guard<std::mutex> guard(g_newcomerLock);
    g_stopping = true;
    for (_tagSYSSOCKET* socket : g_watched) OsdShutdownSocket(socket);
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(g_newcomerLock);
      if (g_newcomers == 0) break;
    }
    SvcPollingDispatch();
  }
}

}  // namespace

void PrvWatchNewcomerSocket(_tagSYSSOCKET* socket) {
  std::lock_guard<std::mutex> guard(g_newcomerLock);
  g_watched.push_back(socket);
  // Stop has passed already: whatever waits on it ends at once.
  if (g_stopping) OsdShutdownSocket(socket);
}

void PrvForgetNewcomerSocket(_tagSYSSOCKET* socket) {
  std::lock_guard<std::mutex> guard(g_newcomerLock);
  g_watched.erase(std::remove(g_watched.begin(), g_watched.end(), socket), g_watched.end());
}

uint32_t PrvIsListenerStopping() {
  std::lock_guard<std::mutex> guard(g_newcomerLock);
  return g_stopping ? 1 : 0;
}

uint32_t PrvStartMasterSocket() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  if (glb->flags & SVC_INIT_STANDALONE) {
    glb->sessionMode = SES_MODE_SECONDARY;
    return SVC_OK;
  }
  {
    std::lock_guard<std::mutex> guard(g_newcomerLock);
    g_stopping = false;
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
    // The shutdown wakes the accept's wait; the descriptor is closed only
    // once the thread is done with it, so it cannot wait on a reused one.
    OsdShutdownSocket(&g_listener);
    while (State() != kStopped) SvcDelay(100);
    SvcReleaseSocket(&g_listener);
  } else if (g_listener.open) {
    SvcReleaseSocket(&g_listener);
  }
  StopNewcomers();
  Msg(MSOCKET, "Msk: Master socket thread was successfully deinitialized");
  return SVC_OK;
}
