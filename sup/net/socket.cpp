/*
 * Layers socket calls over the Osd primitives. Allocation makes a socket non-blocking, and
 * connect, accept, send and receive get their blocking behaviour back by waiting for readiness and
 * then carrying on. The _tagSYSSOCKET record holds the state they share: the open flag, the
 * time-outs and the last error. It has to be filled by allocation or accept before data can move,
 * while the defaults come from the global data. SvcSendEx and SvcRecvEx report through length how
 * far they got, even when they fail.
 */
#include "sup/net/socket.h"

#include <atomic>
#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

// Marks a buffer size that was not configured. A configured 0 is a real value and is still passed
// on to the socket.
const uint32_t kUnset = 0xFFFFFFFF;
const uint32_t kRetryPauseMs = 5000;
const uint32_t kWaitWithoutLimit = 0xFFFFFFFF;

// Replaces the plain delay between connect attempts; null selects SvcDelay.
std::atomic<SVC_CONNECT_PAUSE> g_pause{nullptr};

void Pause(uint32_t ms) {
  // Loaded once into a local, so that a concurrent reset to null cannot fall between the test and
  // the call.
  SVC_CONNECT_PAUSE pause = g_pause.load();
  if (pause)
    pause(ms);
  else
    SvcDelay(ms);
}

// SO_RCVBUF and SO_SNDBUF when configured.
uint32_t ApplyBufferSizes(_tagSYSSOCKET* socket) {
  const _tagSYSGLB* glb = SvcGetGlobalDataEx();
  uint32_t status = SVC_OK;
  if (glb->socketRecvBufferSize != kUnset)
    status = OsdSetSocketRecvBufferSize(socket, glb->socketRecvBufferSize);
  if (status == SVC_OK && glb->socketSendBufferSize != kUnset)
    status = OsdSetSocketSendBufferSize(socket, glb->socketSendBufferSize);
  return status;
}

// Sizes go in before the connection is made because TCP settles its window scaling during the
// handshake. They are applied again on every attempt.
uint32_t ConnectOnce(_tagSYSSOCKET* socket, const _tagSYSADR* address) {
  uint32_t status = ApplyBufferSizes(socket);
  if (status != SVC_OK) return status;
  status = OsdConnect(socket, address);
  // A non-blocking connect normally reports would-block while the handshake runs, and the socket
  // turns writable when it ends. The result of the wait becomes the result of the attempt, limited
  // by connectTimeout and not by the socket's sendTimeout.
  if (status == SVC_WOULD_BLOCK)
    status = OsdWaitForSend(socket, SvcGetGlobalDataEx()->connectTimeout);
  return status;
}

// A peek shows what is queued now; until the whole length is there, look
// again after a short pause, giving up when nothing new came within the
// receive time-out, or at once when the peer closed short of the length.
uint32_t Peek(_tagSYSSOCKET* socket, uint32_t* length, void* buffer) {
  const uint32_t wanted = *length;
  uint32_t seen = 0;
  uint32_t since = SvcGetTimeInMilliseconds();
  for (;;) {
    uint32_t status = OsdWaitForRecv(socket, socket->recvTimeout);
    if (status != SVC_OK) {
      Msg(SOCKET, "Sock: Wait for recv failed with error (%e:%lu)", status, socket->lastError);
      *length = seen;
      return status;
    }
    // Reset on every turn, since the call overwrites it with the count it found. A peek leaves the
    // data queued and starts again at its head, so got is a running total and not an increment,
    // and the buffer is refilled from its start.
    uint32_t got = wanted;
    status = OsdRecvEx(socket, 1, &got, buffer);
    if (status != SVC_OK && status != SVC_WOULD_BLOCK) {
      Msg(SOCKET, "Sock: Recv failed with error (%e:%lu)", status, socket->lastError);
      *length = seen;
      return status;
    }
    if (got >= wanted) {
      *length = wanted;
      return SVC_OK;
    }
    // Growth restarts the clock, so the time-out limits the silence between arrivals and not the
    // whole peek. With 100 wanted, counts of 40 and then 70 each restart it, and 100 ends the
    // loop.
    if (got > seen) {
      seen = got;
      since = SvcGetTimeInMilliseconds();
    } else if (OsdIsPeerClosed(socket)) {
      // What is queued now is all there will be.
      uint32_t last = wanted;
      // More bytes may have arrived between the peek above and the closed check. With 100 wanted
      // and 40 seen, a last count of 100 is still a success, while 60 returns
      // SVC_CONNECTION_CLOSED with length 60.
      OsdRecvEx(socket, 1, &last, buffer);
      *length = last >= wanted ? wanted : last;
      return last >= wanted ? SVC_OK : SVC_CONNECTION_CLOSED;
    } else if (SvcGetTimeInMilliseconds() - since > socket->recvTimeout) {
      Msg(SOCKET, "Sock: Wait for recv failed with error (%e:%lu)", SVC_SOCKET_WAIT_FAILED,
          socket->lastError);
      *length = seen;
      return SVC_SOCKET_WAIT_FAILED;
    }
    SvcPollingDispatch();
  }
}

}  // namespace

void PrvSetConnectRetryPause(SVC_CONNECT_PAUSE pause) { g_pause.store(pause); }

uint32_t SvcAllocateSocketEx(uint32_t type, uint32_t protocol, uint32_t option, uint32_t sendCap,
                             _tagSYSSOCKET* socket) {
  if (socket == nullptr) return SVC_BAD_ARGUMENT;
  uint32_t status = OsdAllocateSocket(type, protocol, socket);
  if (status != SVC_OK) return status;
  status = OsdSetSocketNonBlocking(socket);
  if (status != SVC_OK) {
    // Kept across the release so that the caller finds the error of the failed call in the record,
    // whatever the release does to that field.
    const uint32_t lastError = socket->lastError;
    OsdReleaseSocket(socket);
    socket->lastError = lastError;
    return status;
  }
  // One configured value seeds both time-outs; the two setters can change them separately later.
  const uint32_t timeout = SvcGetGlobalDataEx()->inactivityTimeout;
  socket->option = option;
  socket->sendTimeout = timeout;
  socket->recvTimeout = timeout;
  socket->sendCap = sendCap;
  return SVC_OK;
}

uint32_t SvcAllocateSocket(uint32_t type, uint32_t protocol, _tagSYSSOCKET* socket) {
  return SvcAllocateSocketEx(type, protocol, 0, SvcGetGlobalDataEx()->socketSendCap, socket);
}

// A null or unopened record counts as already released, so cleanup code can call this without
// checking first.
uint32_t SvcReleaseSocket(_tagSYSSOCKET* socket) {
  if (socket != nullptr && socket->open) OsdReleaseSocket(socket);
  return SVC_OK;
}

uint32_t SvcBindSocket(_tagSYSSOCKET* socket, const char* address, uint32_t port) {
  return OsdBindSocket(socket, address, port);
}

// Sizes are set before listening because accepted TCP connections take their buffer sizes from the
// listener.
uint32_t SvcListen(_tagSYSSOCKET* socket, uint32_t backlog) {
  uint32_t status = ApplyBufferSizes(socket);
  return status != SVC_OK ? status : OsdListen(socket, backlog);
}

uint32_t SvcAccept(_tagSYSSOCKET* listener, _tagSYSSOCKET* accepted, _tagSYSADR* peer) {
  uint32_t status;
  // Readiness is only a hint: the pending connection may be gone by the time of the accept, so
  // would-block leads back to another wait. A closed listener or a failed wait ends as
  // SVC_ACCEPT_FAILED, while other accept errors are returned unchanged.
  while ((status = OsdAccept(listener, accepted, peer)) == SVC_WOULD_BLOCK) {
    // Blocked in the wait, an idle listener makes no calls at all.
    if (!listener->open || OsdWaitForRecv(listener, kWaitWithoutLimit) != SVC_OK)
      return SVC_ACCEPT_FAILED;
  }
  if (status != SVC_OK) return status;
  // The accepted record does not pass through SvcAllocateSocketEx, so its settings are taken from
  // the listener. Changing the listener later does not affect it.
  accepted->nonBlocking = listener->nonBlocking;
  accepted->sendTimeout = listener->sendTimeout;
  accepted->recvTimeout = listener->recvTimeout;
  accepted->sendCap = listener->sendCap;
  return SVC_OK;
}

uint32_t SvcConnect(_tagSYSSOCKET* socket, const _tagSYSADR* address) {
  if (socket == nullptr || address == nullptr) return SVC_BAD_ARGUMENT;
  const uint32_t retries = SvcGetGlobalDataEx()->socketConnectRetry;
  uint32_t status = SVC_CONNECT_FAILED;
  // The retry count excludes the first try. With 2 retries, attempts 0, 1 and 2 run with two
  // pauses of 5000 ms between them, and the status of the last one is returned.
  for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
    Msg(SOCKET, "Sock: Connecting to address %a, attempt %lu out of %lu", address, attempt,
        retries);
    if (attempt > 0) Pause(kRetryPauseMs);
    status = ConnectOnce(socket, address);
    if (status == SVC_OK) {
      Msg(SOCKET, "Sock: Successfully connected to address %a", address);
      return SVC_OK;
    }
    Msg(SOCKET, "Sock: Failed to connect to address %a (%e:%lu)", address, status,
        socket->lastError);
  }
  return status;
}

uint32_t SvcConnectToAddress(_tagSYSSOCKET* socket, const char* text) {
  _tagSYSADR address;
  uint32_t status = SvcGetAddressFromString(text, &address);
  return status != SVC_OK ? status : SvcConnect(socket, &address);
}

uint32_t SvcSendEx(_tagSYSSOCKET* socket, uint32_t* length, const void* buffer) {
  if (socket == nullptr || length == nullptr) return SVC_BAD_ARGUMENT;
  if (*length == 0) return SVC_OK;
  // A released record has no descriptor to wait on.
  if (!socket->open) {
    *length = 0;
    return SVC_CONNECTION_CLOSED;
  }
  const uint32_t total = *length;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t sent = 0;
  uint32_t status = SVC_OK;
  // The time-out applies to each wait, so a slow but steady transfer may last much longer than
  // sendTimeout. With 1000 bytes of which 600 are taken, the next round offers 400 from offset
  // 600.
  while (sent < total) {
    status = OsdWaitForSend(socket, socket->sendTimeout);
    if (status != SVC_OK) break;
    uint32_t piece = total - sent;
    status = OsdSend(socket, &piece, bytes + sent);
    // Added before the status is checked, so bytes moved by a failing call still count. This
    // relies on OsdSend storing the moved count in piece, 0 when nothing went out.
    sent += piece;
    // Would-block after a successful wait is no error; the loop simply waits again.
    if (status == SVC_WOULD_BLOCK) status = SVC_OK;
    if (status != SVC_OK) break;
  }
  *length = sent;
  return status;
}

// The length is a copy, so a caller that needs the partial count after a failure must use
// SvcSendEx.
uint32_t SvcSend(_tagSYSSOCKET* socket, uint32_t length, const void* buffer) {
  return SvcSendEx(socket, &length, buffer);
}

uint32_t SvcRecvEx(_tagSYSSOCKET* socket, uint32_t flags, uint32_t* length, void* buffer) {
  if (socket == nullptr || length == nullptr) return SVC_BAD_ARGUMENT;
  if (*length == 0) return SVC_OK;
  if (!socket->open) {
    *length = 0;
    return SVC_CONNECTION_CLOSED;
  }
  // Bit 0 selects a peek, which leaves the data queued for a later receive. Other bits have no
  // effect here.
  if (flags & 1) return Peek(socket, length, buffer);
  const uint32_t total = *length;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  uint32_t received = 0;
  uint32_t status = SVC_OK;
  while (received < total) {
    status = OsdWaitForRecv(socket, socket->recvTimeout);
    if (status != SVC_OK) {
      Msg(SOCKET, "Sock: Wait for recv failed with error (%e:%lu)", status, socket->lastError);
      break;
    }
    uint32_t piece = total - received;
    status = OsdRecvEx(socket, 0, &piece, bytes + received);
    // As in sending, piece must hold the real count even on failure, because it advances both the
    // offset and the reported length.
    received += piece;
    if (status == SVC_WOULD_BLOCK) status = SVC_OK;
    if (status != SVC_OK) {
      Msg(SOCKET, "Sock: Recv failed with error (%e:%lu)", status, socket->lastError);
      break;
    }
  }
  *length = received;
  return status;
}

uint32_t SvcRecv(_tagSYSSOCKET* socket, uint32_t length, void* buffer) {
  return SvcRecvEx(socket, 0, &length, buffer);
}

uint32_t SvcSendText(_tagSYSSOCKET* socket, const char* text) {
  if (text == nullptr) return SVC_BAD_ARGUMENT;
  // The terminating zero is not counted, so "abc" goes out as 3 bytes.
  uint32_t length = static_cast<uint32_t>(strlen(text));
  return OsdSend(socket, &length, text);
}

uint32_t SvcSendTo(_tagSYSSOCKET* socket, const _tagSYSADR* address, uint32_t* length,
                   const void* data) {
  return OsdSendTo(socket, address, length, data);
}

uint32_t SvcRecvFrom(_tagSYSSOCKET* socket, uint32_t size, _tagSYSADR* from, uint32_t* length,
                     void* buffer) {
  return OsdRecvFrom(socket, size, from, length, buffer);
}

// Uses the caller's limit and ignores the time-outs stored in the record.
uint32_t SvcWaitForSend(_tagSYSSOCKET* socket, uint32_t ms) { return OsdWaitForSend(socket, ms); }

uint32_t SvcWaitForRecv(_tagSYSSOCKET* socket, uint32_t ms) { return OsdWaitForRecv(socket, ms); }

// The send loop reads this value before every wait. Connecting does not use it.
uint32_t SvcSetSocketSendTimeout(_tagSYSSOCKET* socket, uint32_t ms) {
  socket->sendTimeout = ms;
  return SVC_OK;
}

uint32_t SvcSetSocketRecvTimeout(_tagSYSSOCKET* socket, uint32_t ms) {
  socket->recvTimeout = ms;
  return SVC_OK;
}

// Sizes given in the configuration replace this one when SvcConnect or SvcListen runs afterwards.
uint32_t SvcSetSocketSendBufferSize(_tagSYSSOCKET* socket, uint32_t size) {
  return OsdSetSocketSendBufferSize(socket, size);
}

uint32_t SvcSetSocketRecvBufferSize(_tagSYSSOCKET* socket, uint32_t size) {
  return OsdSetSocketRecvBufferSize(socket, size);
}

uint32_t SvcEnableSocketBroadcasts(_tagSYSSOCKET* socket) {
  return OsdEnableSocketBroadcasts(socket);
}

uint32_t SvcDisableSocketBroadcasts(_tagSYSSOCKET* socket) {
  return OsdDisableSocketBroadcasts(socket);
}

uint32_t SvcGetSocketAddress(_tagSYSSOCKET* socket, _tagSYSADR* address) {
  return OsdGetSocketAddress(socket, address);
}

uint32_t SvcFindFirstLocalAddress(_tagSYSADRENUM* enumeration) {
  return OsdFindFirstLocalAddress(enumeration);
}

uint32_t SvcFindNextLocalAddress(_tagSYSADRENUM* enumeration) {
  return OsdFindNextLocalAddress(enumeration);
}

uint32_t SvcFindLocalAddressClose(_tagSYSADRENUM* enumeration) {
  return OsdFindLocalAddressClose(enumeration);
}

// On success the caller owns the array and must release it; with no address found, count is 0 and
// the array null. The name is optional and is filled in before the enumeration, so it is set even
// if that fails.
uint32_t SvcGetLocalIpsAndHostName(uint32_t* count, _tagSYSADR** addresses, uint32_t nameSize,
                                   char* name) {
  if (count == nullptr || addresses == nullptr) return SVC_BAD_ARGUMENT;
  *count = 0;
  *addresses = nullptr;
  if (name != nullptr && nameSize > 0) {
    const char* machine = SvcGetGlobalDataEx()->machineName;
    // Leaves room for the terminator and cuts longer names: with nameSize 8, "buildserver" becomes
    // "buildse" plus the zero.
    size_t n = strnlen(machine, nameSize - 1);
    memcpy(name, machine, n);
    name[n] = 0;
  }
  _tagSYSADR* list = nullptr;
  uint32_t found = 0;
  _tagSYSADRENUM e;
  uint32_t status = SvcFindFirstLocalAddress(&e);
  for (; status == SVC_OK; status = SvcFindNextLocalAddress(&e)) {
    // The continue still runs the loop's step, so a loopback address is skipped without ending the
    // enumeration.
    if (SvcIsAddressLocalhost(&e.address)) continue;
    // Grows by one entry before the store, and found rises only after it, so found always matches
    // the filled entries.
    status = SvcResizeMemory((found + 1) * sizeof(_tagSYSADR), 0, "Sock: Address array",
                             reinterpret_cast<void**>(&list));
    if (status != SVC_OK) break;
    list[found++] = e.address;
  }
  SvcFindLocalAddressClose(&e);
  // SVC_END_OF_ENUM is the normal way out of the loop. Other failures drop the partial list, and
  // the outputs keep the 0 and null set at the start.
  if (status != SVC_OK && status != SVC_END_OF_ENUM) {
    SvcReleaseMemory(list);
    return status;
  }
  *count = found;
  *addresses = list;
  return SVC_OK;
}

uint32_t SvcIsNetworkSupportLoaded() { return 1; }
