/*
 * Implements IPv4 sockets on top of the platform network object returned by Net(), translating its
 * error numbers into library status codes. The socket functions share the caller's record:
 * creation and accept fill it through NewRecord, failing calls leave the system's number in
 * lastError, and release clears its open flag. OsdInitializeSockets has to succeed before the
 * network is used. Further down, text and addresses are converted into each other, and the local
 * adapters are walked with a cursor that the caller keeps between calls and finally closes.
 */
#include "sup/osd/osd_socket.h"

#include <cstring>

#include "platform/net.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

namespace {

using platform::Ipv4Endpoint;
using platform::Net;

const uint16_t kSocketVersion = 0x0202;
const uint32_t kHostTextSize = 256;

// Narrowed to 32 bits to match the %08x of the trace texts; use it for tracing only.
uint32_t Handle(const _tagSYSSOCKET* s) { return static_cast<uint32_t>(s->socket); }

// The port is a separate argument because bind gets it from its caller, while connect and send-to
// pass the address's own. It is cut to 16 bits, so 65616 would become 80. The address kind is not
// checked here.
void ToEndpoint(const _tagSYSADR* address, uint32_t port, Ipv4Endpoint* endpoint) {
  memcpy(endpoint->octets, address->address, 4);
  endpoint->port = static_cast<uint16_t>(port);
}

// Clearing the whole structure first leaves no stale bytes in the fields that an IPv4 address does
// not set.
void FromEndpoint(const Ipv4Endpoint& endpoint, _tagSYSADR* address) {
  memset(address, 0, sizeof *address);
  memcpy(address->address, endpoint.octets, 4);
  address->kind = SYSADR_IPV4;
  address->port = endpoint.port;
}

// Overwrites the record without closing anything, so it must not hold an open socket. The send cap
// is set explicitly because the zero fill would not give SYS_NO_SEND_CAP.
void NewRecord(_tagSYSSOCKET* s, platform::NetSocket socket) {
  memset(s, 0, sizeof *s);
  s->socket = socket;
  s->open = 1;
  s->sendCap = SYS_NO_SEND_CAP;
}

// failure is a trace format that must take the handle and then the error number, in that order.
uint32_t SetOption(_tagSYSSOCKET* s, platform::NetOption option, uint32_t value,
                   const char* failure) {
  uint32_t error = Net()->SetOption(s->socket, option, value);
  if (error == 0) return SVC_OK;
  s->lastError = error;
  Msg(SOCKET, failure, Handle(s), error);
  return SVC_SOCKET_OPTION_FAILED;
}

uint32_t Wait(_tagSYSSOCKET* s, bool forWrite, uint32_t ms) {
  bool ready = false;
  uint32_t error = Net()->Wait(s->socket, forWrite, ms, &ready);
  if (error != 0) {
    s->lastError = error;
    Msg(SOCKET, "Sock: Received socket error on select lastError: %lu", error);
    return SVC_SOCKET_WAIT_FAILED;
  }
  // A time-out gives the same status as an error but leaves lastError as it was, so an older
  // number there says nothing about this wait.
  return ready ? SVC_OK : SVC_SOCKET_WAIT_FAILED;
}

void TraceAdapter(const char* format, const platform::IP_ADAPTER_INFO* adapter) {
  Msg(SOCKET, format, adapter->Description);
}

}  // namespace

uint32_t OsdInitializeSockets() {
  uint16_t offered = 0;
  if (Net()->Start(kSocketVersion, &offered) != 0) return SVC_NOT_INITIALISED;
  if (offered != kSocketVersion) {
    // A successful start has to be balanced by a stop even when the offered version is rejected.
    // After a failed start there is nothing to stop.
    Net()->Stop();
    return SVC_NOT_INITIALISED;
  }
  return SVC_OK;
}

uint32_t OsdDeinitializeSockets() {
  Net()->Stop();
  return SVC_OK;
}

uint32_t OsdAllocateSocket(uint32_t type, uint32_t protocol, _tagSYSSOCKET* socket) {
  if (socket == nullptr) return SVC_BAD_ARGUMENT;
  platform::NetSocket handle = platform::kNoSocket;
  uint32_t error = Net()->Open(type, protocol, &handle);
  if (error != 0) {
    // The zero fill leaves open at 0, so OsdReleaseSocket refuses this record instead of closing a
    // socket that was never created.
    memset(socket, 0, sizeof *socket);
    socket->socket = SYS_NO_SOCKET;
    socket->lastError = error;
    return SVC_SOCKET_CREATE_FAILED;
  }
  NewRecord(socket, handle);
  // The socket is usable without this option, so a failure keeps the status 0. lastError can
  // therefore be non-zero after a successful call.
  if (SvcGetGlobalDataEx()->disableNagle) {
    error = Net()->SetNoDelay(handle, protocol);
    if (error != 0) {
      socket->lastError = error;
      Msg(SOCKET, "Sock: Cannot disable Nagle Algo   Handle: %08x lastError: %lu", Handle(socket),
          error);
    }
  }
  return SVC_OK;
}

uint32_t OsdSetSocketNonBlocking(_tagSYSSOCKET* socket) {
  uint32_t error = Net()->SetNonBlocking(socket->socket);
  if (error != 0) {
    socket->lastError = error;
    return SVC_SOCKET_OPTION_FAILED;
  }
  // Set only once the mode has really changed, because OsdRecvEx picks its receive flags by it and
  // OsdAccept copies it to new records.
  socket->nonBlocking = 1;
  return SVC_OK;
}

uint32_t OsdReleaseSocket(_tagSYSSOCKET* socket) {
  if (socket == nullptr || !socket->open) return SVC_BAD_ARGUMENT;
  // The flag is cleared before the close so that a thread looping in OsdSend sees it and stops
  // using the descriptor. It also makes a second release return 36 rather than close again.
  socket->open = 0;
  Net()->Close(socket->socket);
  socket->socket = SYS_NO_SOCKET;
  return SVC_OK;
}

uint32_t OsdShutdownSocket(_tagSYSSOCKET* socket) {
  if (socket == nullptr || !socket->open) return SVC_BAD_ARGUMENT;
  Net()->Shutdown(socket->socket);
  return SVC_OK;
}

uint32_t OsdIsPeerClosed(_tagSYSSOCKET* socket) {
  // The tests run from left to right, so the network is asked only about a record that exists and
  // is open; a null or closed record gives 0.
  return socket != nullptr && socket->open && Net()->PeerClosed(socket->socket) ? 1 : 0;
}

uint32_t OsdBindSocket(_tagSYSSOCKET* socket, const char* address, uint32_t port) {
  _tagSYSADR local;
  memset(&local, 0, sizeof local);
  uint32_t error = 0;
  if (address != nullptr && address[0] != 0) {
    // Text that does not parse and addresses of another kind are turned into a socket error here,
    // so they share the lastError and trace handling below and end as 46.
    if (SvcGetAddressFromString(address, &local) != SVC_OK || local.kind != SYSADR_IPV4)
      error = platform::NET_ADDRESS_NOT_AVAILABLE;
  }
  if (error == 0) {
    Ipv4Endpoint endpoint;
    ToEndpoint(&local, port, &endpoint);
    error = Net()->Bind(socket->socket, endpoint);
    if (error == 0) return SVC_OK;
  }
  socket->lastError = error;
  Msg(SOCKET, "Sock: Failed to bind              Handle: %08x lastError: %lu", Handle(socket),
      error);
  return error == platform::NET_ADDRESS_IN_USE ? SVC_ADDRESS_IN_USE : SVC_BIND_FAILED;
}

uint32_t OsdListen(_tagSYSSOCKET* socket, uint32_t backlog) {
  uint32_t error = Net()->Listen(socket->socket, backlog);
  if (error == 0) return SVC_OK;
  socket->lastError = error;
  return SVC_LISTEN_FAILED;
}

uint32_t OsdAccept(_tagSYSSOCKET* socket, _tagSYSSOCKET* accepted, _tagSYSADR* peer) {
  platform::NetSocket handle = platform::kNoSocket;
  // The outputs are written only after success; on failure *accepted and *peer keep their old
  // contents.
  Ipv4Endpoint endpoint{};
  uint32_t error = Net()->Accept(socket->socket, &handle, &endpoint);
  if (error != 0) {
    socket->lastError = error;
    return error == platform::NET_WOULD_BLOCK ? SVC_WOULD_BLOCK : SVC_ACCEPT_FAILED;
  }
  NewRecord(accepted, handle);
  // The new socket inherits the listener's mode.
  accepted->nonBlocking = socket->nonBlocking;
  if (peer) FromEndpoint(endpoint, peer);
  return SVC_OK;
}

uint32_t OsdConnect(_tagSYSSOCKET* socket, const _tagSYSADR* address) {
  if (address == nullptr || address->kind != SYSADR_IPV4) return SVC_BAD_ARGUMENT;
  Ipv4Endpoint endpoint;
  ToEndpoint(address, address->port, &endpoint);
  uint32_t error = Net()->Connect(socket->socket, endpoint);
  if (error == 0) return SVC_OK;
  socket->lastError = error;
  // On a non-blocking socket this is the normal course, so it is not traced. The caller can then
  // wait with OsdWaitForSend, which reports the connection's completion as writable.
  if (error == platform::NET_WOULD_BLOCK) return SVC_WOULD_BLOCK;
  Msg(SOCKET, "Sock: Failed to connect lastError: %lu", error);
  return SVC_CONNECT_FAILED;
}

uint32_t OsdSend(_tagSYSSOCKET* socket, uint32_t* length, const void* data) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint32_t total = *length;
  const uint32_t cap = socket->sendCap == 0 ? SYS_NO_SEND_CAP : socket->sendCap;
  uint32_t sent = 0;
  uint32_t status = SVC_OK;
  // The system may take less than it is offered, so the loop advances by what was really sent.
  // With 10 bytes and a cap of 4, the pieces are 4, 4 and 2; if the first call takes only 3, the
  // next piece starts at byte 3. The open flag is read again before each piece because another
  // thread may release the record.
  while (sent < total && socket->open) {
    uint32_t piece = total - sent;
    if (piece > cap) {
      piece = cap;
      Msg(SOCKET, "Sock: Adjusting send cap to %lu bytes", piece);
    }
    uint32_t done = 0;
    uint32_t error = Net()->Send(socket->socket, bytes + sent, piece, &done);
    if (error != 0) {
      socket->lastError = error;
      if (error == platform::NET_WOULD_BLOCK) {
        status = SVC_WOULD_BLOCK;
      } else {
        Msg(SOCKET, "Sock: Received socket error on send      Handle: %08x lastError: %lu",
            Handle(socket), error);
        status = SVC_SOCKET_ERROR;
      }
      // Leaving the loop rather than returning lets *length report the bytes already sent, so
      // after 54 the caller can go on from there.
      break;
    }
    if (done == 0) {
      Msg(SOCKET, "Sock: Socket closed on send       Handle: %08x lastError: %lu", Handle(socket),
          socket->lastError);
      status = SVC_CONNECTION_CLOSED;
      break;
    }
    sent += done;
  }
  *length = sent;
  // Covers a release by another thread between two pieces, or just after the last one; an error
  // found in the loop keeps its own status.
  if (status == SVC_OK && !socket->open) status = SVC_CONNECTION_CLOSED;
  return status;
}

uint32_t OsdRecvEx(_tagSYSSOCKET* socket, uint32_t peek, uint32_t* length, void* buffer) {
  const uint32_t wanted = *length;
  *length = 0;
  // A closed record's descriptor may already belong to someone else.
  if (!socket->open) return SVC_CONNECTION_CLOSED;
  // Without this exit a request for nothing would receive 0 bytes and be taken for a closed
  // connection below.
  if (wanted == 0) return SVC_OK;
  // Peek takes precedence. Wait-all is asked for only on a blocking socket; it can still return
  // fewer bytes if the connection ends first, so callers must check *length.
  uint32_t flags = peek ? platform::NET_PEEK : socket->nonBlocking ? 0 : platform::NET_WAIT_ALL;
  uint32_t done = 0;
  uint32_t error = Net()->Receive(socket->socket, buffer, wanted, flags, &done);
  if (error != 0) {
    socket->lastError = error;
    if (error == platform::NET_WOULD_BLOCK) return SVC_WOULD_BLOCK;
    Msg(SOCKET, "Sock: Received socket error on recv      Handle: %08x lastError: %lu",
        Handle(socket), error);
    return SVC_SOCKET_ERROR;
  }
  // On a stream, 0 bytes without an error means that the peer has finished sending. *length is
  // still 0 from the top.
  if (done == 0) {
    Msg(SOCKET, "Sock: Socket closed on recv       Handle: %08x lastError: %lu", Handle(socket),
        socket->lastError);
    return SVC_CONNECTION_CLOSED;
  }
  *length = done;
  return socket->open ? SVC_OK : SVC_CONNECTION_CLOSED;
}

uint32_t OsdSendTo(_tagSYSSOCKET* socket, const _tagSYSADR* address, uint32_t* length,
                   const void* data) {
  if (address == nullptr || address->kind != SYSADR_IPV4) return SVC_BAD_ARGUMENT;
  Ipv4Endpoint endpoint;
  ToEndpoint(address, address->port, &endpoint);
  const uint32_t wanted = *length;
  uint32_t done = 0;
  uint32_t error = Net()->SendTo(socket->socket, endpoint, data, wanted, &done);
  *length = done;
  if (error != 0) {
    socket->lastError = error;
    Msg(SOCKET, "Sock: Received socket error on sendto    Handle: %08x lastError: %lu",
        Handle(socket), error);
    return SVC_SOCKET_ERROR;
  }
  // A datagram without payload is valid, so 0 bytes sent counts as closed only when some were
  // requested.
  if (done == 0 && wanted != 0) {
    Msg(SOCKET, "Sock: Socket closed on sendto     Handle: %08x lastError: %lu", Handle(socket),
        socket->lastError);
    return SVC_CONNECTION_CLOSED;
  }
  return SVC_OK;
}

uint32_t OsdRecvFrom(_tagSYSSOCKET* socket, uint32_t size, _tagSYSADR* from, uint32_t* length,
                     void* buffer) {
  Ipv4Endpoint endpoint{};
  uint32_t done = 0;
  *length = 0;
  // size is the room in buffer, while *length is output only and stays 0 on each failing path.
  uint32_t error = Net()->ReceiveFrom(socket->socket, buffer, size, &endpoint, &done);
  if (error != 0) {
    socket->lastError = error;
    Msg(SOCKET, "Sock: Received socket error on recvfrom  Handle: %08x lastError: %lu",
        Handle(socket), error);
    return SVC_SOCKET_ERROR;
  }
  // An empty datagram cannot be told from a closed socket here and is reported as closed; its
  // sender is then not stored in *from.
  if (done == 0) {
    Msg(SOCKET, "Sock: Socket closed on recvfrom   Handle: %08x lastError: %lu", Handle(socket),
        socket->lastError);
    return SVC_CONNECTION_CLOSED;
  }
  *length = done;
  if (from) FromEndpoint(endpoint, from);
  return SVC_OK;
}

uint32_t OsdWaitForSend(_tagSYSSOCKET* socket, uint32_t ms) { return Wait(socket, true, ms); }

uint32_t OsdWaitForRecv(_tagSYSSOCKET* socket, uint32_t ms) { return Wait(socket, false, ms); }

uint32_t OsdGetSocketAddress(_tagSYSSOCKET* socket, _tagSYSADR* address) {
  // Since the status is 0 even after a failed query, the caller has to look at the address itself:
  // its kind is SYSADR_IPV4 only when the query succeeded.
  memset(address, 0, sizeof *address);
  Ipv4Endpoint endpoint{};
  uint32_t error = Net()->LocalEndpoint(socket->socket, &endpoint);
  if (error != 0) {
    socket->lastError = error;
    return SVC_OK;
  }
  FromEndpoint(endpoint, address);
  return SVC_OK;
}

uint32_t OsdSetSocketSendBufferSize(_tagSYSSOCKET* socket, uint32_t size) {
  return SetOption(socket, platform::NET_OPTION_SEND_BUFFER, size,
                   "Sock: Cannot set Send Buffer Size Handle: %08x lastError: %lu");
}

uint32_t OsdSetSocketRecvBufferSize(_tagSYSSOCKET* socket, uint32_t size) {
  return SetOption(socket, platform::NET_OPTION_RECV_BUFFER, size,
                   "Sock: Cannot set Recv Buffer Size Handle: %08x lastError: %lu");
}

uint32_t OsdEnableSocketBroadcasts(_tagSYSSOCKET* socket) {
  return SetOption(socket, platform::NET_OPTION_BROADCAST, 1,
                   "Sock: Cannot Enable Broadcasts    Handle: %08x lastError: %lu");
}

uint32_t OsdDisableSocketBroadcasts(_tagSYSSOCKET* socket) {
  return SetOption(socket, platform::NET_OPTION_BROADCAST, 0,
                   "Sock: Cannot Disable Broadcasts   Handle: %08x lastError: %lu");
}

uint32_t OsdGetAddressFromString(const char* text, _tagSYSADR* address) {
  if (text == nullptr || address == nullptr) return SVC_BAD_ARGUMENT;
  memset(address, 0, sizeof *address);
  unsigned char host[kHostTextSize];
  // Ensures a terminated, empty name if the conversion writes nothing, which the test below then
  // turns into 57.
  host[0] = 0;
  Utf8ToMbcs(host, text, sizeof host);
  const char* name = reinterpret_cast<const char*>(host);
  if (name[0] == 0) return SVC_ADDRESS_UNRESOLVED;
  // Dotted text is tried first, so a numeric address needs no name lookup. Either step may leave
  // octets behind when it fails, hence the second clearing.
  if (!Net()->ParseDotted(name, address->address) && Net()->Resolve(name, address->address) != 0) {
    memset(address, 0, sizeof *address);
    return SVC_ADDRESS_UNRESOLVED;
  }
  address->kind = SYSADR_IPV4;
  return SVC_OK;
}

uint32_t OsdGetStringFromAddress(const _tagSYSADR* address, uint32_t size, char* text) {
  if (address == nullptr || text == nullptr || address->kind != SYSADR_IPV4)
    return SVC_BAD_ARGUMENT;
  char dotted[16];
  const uint8_t* a = address->address;
  Txtsnprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  const size_t needed = strlen(dotted) + 1;
  if (needed > size) {
    if (size > 0) text[0] = 0;
    return SVC_ADDRESS_UNRESOLVED;
  }
  memcpy(text, dotted, needed);
  return SVC_OK;
}

uint32_t OsdIsUsableLocalAddress(const _tagSYSADR* address) {
  return address->address[0] != 0 && address->address[0] != 127;
}

uint32_t OsdFindFirstLocalAddress(_tagSYSADRENUM* enumeration) {
  // This discards the previous contents, so an enumeration in progress must be closed first or its
  // adapter list is lost. The null entry tells OsdFindNextLocalAddress to begin with the first
  // adapter's first address.
  memset(enumeration, 0, sizeof *enumeration);
  uint32_t status = SvcExtGetAdaptersInfo(&enumeration->adapters);
  if (status != SVC_OK) {
    Msg(SOCKET, "Sock: Failed to get adapter info %e", status);
    return status;
  }
  enumeration->adapter = enumeration->adapters;
  if (enumeration->adapter)
    TraceAdapter("Sock: Enumerating addresses on adapter %s", enumeration->adapter);
  return OsdFindNextLocalAddress(enumeration);
}

uint32_t OsdFindNextLocalAddress(_tagSYSADRENUM* enumeration) {
  while (enumeration->adapter != nullptr) {
    platform::IP_ADAPTER_INFO* adapter = enumeration->adapter;
    platform::IP_ADDR_STRING* entry =
        enumeration->entry ? enumeration->entry->Next : &adapter->IpAddressList;
    for (; entry != nullptr; entry = entry->Next) {
      enumeration->entry = entry;
      _tagSYSADR found;
      if (SvcGetAddressFromString(entry->IpAddress, &found) != SVC_OK) continue;
      if (!OsdIsUsableLocalAddress(&found)) continue;
      enumeration->address = found;
      Msg(SOCKET, "Sock: Found address %a", &enumeration->address);
      return SVC_OK;
    }
    TraceAdapter("Sock: No more addresses found on adapter %s", adapter);
    enumeration->adapter = adapter->Next;
    // Must be reset together with the adapter, or the next pass would follow the old adapter's
    // entries. After the last adapter, further calls keep returning the end status.
    enumeration->entry = nullptr;
    if (enumeration->adapter)
      TraceAdapter("Sock: Enumerating addresses on adapter %s", enumeration->adapter);
  }
  Msg(SOCKET, "Sock: No more adapters detected");
  return SVC_END_OF_ENUM;
}

uint32_t OsdFindLocalAddressClose(_tagSYSADRENUM* enumeration) {
  SvcReleaseMemory(enumeration->adapters);
  // The cursors point into the block just released. Clearing them makes a later
  // OsdFindNextLocalAddress report the end instead of reading freed memory; the address found last
  // stays available.
  enumeration->adapters = nullptr;
  enumeration->adapter = nullptr;
  enumeration->entry = nullptr;
  return SVC_OK;
}
