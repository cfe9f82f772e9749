/*
 * Carries the Network interface onto the host's IPv4 sockets and keeps the choice of which Network
 * the program uses. A NetSocket is the host descriptor under another type, so PosixNet holds no
 * state of its own and one instance serves all callers. Socket calls return 0 or a code that
 * WinsockErrorFromErrno derives from errno, and transfers interrupted by a signal are simply
 * repeated. Waiting goes through PollOne, and the outcome of a delayed connect is fetched by
 * PendingError. Net returns what SetNet installed, or the host network when nothing is installed.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>

#include "platform/host_error.h"
#include "platform/host_net_tables.h"

namespace platform {

namespace {

struct ErrnoRow {
  int err;
  uint32_t code;
};

// Searched from the top, first match wins. EWOULDBLOCK and EAGAIN are the same number on Linux,
// which a table allows but the cases of a switch would not.
const ErrnoRow kSocketErrors[] = {
    {EINTR, NET_INTERRUPTED},
    {EACCES, NET_ACCESS_DENIED},
    {EPERM, NET_ACCESS_DENIED},
    {EFAULT, NET_BAD_POINTER},
    {EINVAL, NET_INVALID_ARGUMENT},
    {EMFILE, NET_TOO_MANY_SOCKETS},
    {ENFILE, NET_TOO_MANY_SOCKETS},
    {EWOULDBLOCK, NET_WOULD_BLOCK},
    {EAGAIN, NET_WOULD_BLOCK},
    {EINPROGRESS, NET_WOULD_BLOCK},  // a pending connect, as Windows reports it
    {EALREADY, NET_ALREADY},
    {EBADF, NET_NOT_A_SOCKET},
    {ENOTSOCK, NET_NOT_A_SOCKET},
    {EDESTADDRREQ, NET_DESTINATION_REQUIRED},
    {EMSGSIZE, NET_MESSAGE_TOO_LONG},
    {EPROTOTYPE, NET_WRONG_PROTOCOL},
    {ENOPROTOOPT, NET_NO_SUCH_OPTION},
    {EPROTONOSUPPORT, NET_PROTOCOL_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, NET_TYPE_NOT_SUPPORTED},
    {EOPNOTSUPP, NET_OPERATION_NOT_SUPPORTED},
    {EAFNOSUPPORT, NET_FAMILY_NOT_SUPPORTED},
    {EADDRINUSE, NET_ADDRESS_IN_USE},
    {EADDRNOTAVAIL, NET_ADDRESS_NOT_AVAILABLE},
    {ENETDOWN, NET_NETWORK_DOWN},
    {ENETUNREACH, NET_NETWORK_UNREACHABLE},
    {ENETRESET, NET_NETWORK_RESET},
    {ECONNABORTED, NET_CONNECTION_ABORTED},
    {ECONNRESET, NET_CONNECTION_RESET},
    {EPIPE, NET_CONNECTION_RESET},  // sending to a peer that has gone
    {ENOBUFS, NET_NO_BUFFER_SPACE},
    {ENOMEM, NET_NO_BUFFER_SPACE},
    {EISCONN, NET_ALREADY_CONNECTED},
    {ENOTCONN, NET_NOT_CONNECTED},
    {ESHUTDOWN, NET_SHUT_DOWN},
    {ETIMEDOUT, NET_TIMED_OUT},
    {ECONNREFUSED, NET_CONNECTION_REFUSED},
    {ENAMETOOLONG, NET_NAME_TOO_LONG},
    {EHOSTDOWN, NET_HOST_DOWN},
    {EHOSTUNREACH, NET_HOST_UNREACHABLE},
};

// Call it directly after the failed call, before anything else can change errno.
uint32_t LastSocketError() { return WinsockErrorFromErrno(errno); }

int Fd(NetSocket socket) { return static_cast<int>(socket); }

// The port is swapped to network order, while the octets already stand in it and are copied as
// they are.
sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(endpoint.port);
  memcpy(&sa.sin_addr, endpoint.octets, 4);
  return sa;
}

void FromSockaddr(const sockaddr_in& sa, Ipv4Endpoint* endpoint) {
  memcpy(endpoint->octets, &sa.sin_addr, 4);
  endpoint->port = ntohs(sa.sin_port);
}

// poll() for one event; resumed after a signal with the time left.
int PollOne(int fd, short events, uint32_t ms, short* revents) {
  using Clock = std::chrono::steady_clock;
  // 0xFFFFFFFF means no limit and becomes poll's timeout of -1.
  const bool forever = ms == 0xFFFFFFFF;
  // The end is fixed once, so signals cannot stretch the wait: with 1000 ms and a signal after
  // 300, the next poll gets about 700.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
  pollfd p{fd, events, 0};
  for (;;) {
    int timeout = -1;
    if (!forever) {
      int64_t left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // A deadline already passed would give a negative number, which poll takes as waiting
      // forever; the clamp makes it 0.
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    int n = poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    *revents = p.revents;
    return n;
  }
}

// Reading SO_ERROR also clears it, so the result must be used at once; a second call would report
// no error.
uint32_t PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return LastSocketError();
  return err == 0 ? 0 : WinsockErrorFromErrno(err);
}

class PosixNet : public Network {
 public:
  // The version asked for is not looked at; the caller must compare *offered with what it needs.
  uint32_t Start(uint16_t version, uint16_t* offered) override {
    // The host's sockets need no start; this layer speaks version 2.2.
    *offered = 0x0202;
    return 0;
  }
  uint32_t Stop() override { return 0; }

  uint32_t Open(uint32_t type, uint32_t protocol, NetSocket* socket) override {
    *socket = kNoSocket;
    int hostType;
    switch (type) {
      case NET_STREAM:
        hostType = SOCK_STREAM;
        break;
      case NET_DATAGRAM:
        hostType = SOCK_DGRAM;
        break;
      case NET_RAW:
        hostType = SOCK_RAW;
        break;
      default:
        return NET_TYPE_NOT_SUPPORTED;
    }
    // SOCK_CLOEXEC keeps the socket from leaking into programs started later, where it would hold
    // the port or connection open.
    int fd = ::socket(AF_INET, hostType | SOCK_CLOEXEC, static_cast<int>(protocol));
    if (fd < 0) return LastSocketError();
    *socket = static_cast<NetSocket>(fd);
    return 0;
  }

  uint32_t Close(NetSocket socket) override {
    // Wakes a thread blocked in a receive on this socket, which close alone does not do on Linux.
    // The result is ignored, since a socket that was never connected fails here.
    shutdown(Fd(socket), SHUT_RDWR);
    return close(Fd(socket)) == 0 ? 0 : LastSocketError();
  }

  // Ends both directions but keeps the descriptor, so its number cannot be reused while other
  // threads still hold it; Close must follow.
  uint32_t Shutdown(NetSocket socket) override {
    return shutdown(Fd(socket), SHUT_RDWR) == 0 ? 0 : LastSocketError();
  }

  bool PeerClosed(NetSocket socket) override {
    short revents = 0;
    // A timeout of 0 asks without waiting, and no data is consumed. POLLHUP and POLLERR are
    // reported by poll even when not requested. A failed poll counts as not closed.
    return PollOne(Fd(socket), POLLRDHUP, 0, &revents) > 0 &&
           (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  uint32_t SetNonBlocking(NetSocket socket) override {
    int flags = fcntl(Fd(socket), F_GETFL);
    // The current flags are read first so that the others survive the change.
    if (flags < 0 || fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) != 0) return LastSocketError();
    return 0;
  }

  uint32_t SetNoDelay(NetSocket socket, uint32_t protocol) override {
    // Other protocols have no such delay, so the call succeeds without touching the socket.
    if (protocol != NET_PROTOCOL_TCP) return 0;
    int one = 1;
    if (setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
      return LastSocketError();
    return 0;
  }

  uint32_t SetOption(NetSocket socket, NetOption option, uint32_t value) override {
    int name;
    switch (option) {
      case NET_OPTION_SEND_BUFFER:
        name = SO_SNDBUF;
        break;
      case NET_OPTION_RECV_BUFFER:
        name = SO_RCVBUF;
        break;
      case NET_OPTION_BROADCAST:
        name = SO_BROADCAST;
        break;
      default:
        // An unknown option is refused rather than silently ignored.
        return NET_NO_SUCH_OPTION;
    }
    int v = static_cast<int>(value);
    if (setsockopt(Fd(socket), SOL_SOCKET, name, &v, sizeof v) != 0) return LastSocketError();
    return 0;
  }

  uint32_t Bind(NetSocket socket, const Ipv4Endpoint& local) override {
    int type = 0;
    socklen_t len = sizeof type;
    // For a stream, SO_REUSEADDR lets a restarted server bind its port while old connections
    // linger in TIME_WAIT. For datagrams Linux would let two sockets share one port, so it is left
    // off there.
    if (getsockopt(Fd(socket), SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM) {
      int one = 1;
      setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in sa = ToSockaddr(local);
    if (bind(Fd(socket), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      return LastSocketError();
    return 0;
  }

  uint32_t Listen(NetSocket socket, uint32_t backlog) override {
    // A larger value would turn negative as an int: 0xFFFFFFFF is cut to INT_MAX, and the kernel
    // then applies its own limit.
    int n = backlog > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(backlog);
    return listen(Fd(socket), n) == 0 ? 0 : LastSocketError();
  }

  uint32_t Accept(NetSocket socket, NetSocket* accepted, Ipv4Endpoint* peer) override {
    *accepted = kNoSocket;
    // On Windows an accepted socket inherits the listener's non-blocking mode, on Linux it does
    // not, so the mode is read here and passed on.
    int flags = fcntl(Fd(socket), F_GETFL);
    int acceptFlags = SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    for (;;) {
      // accept4 overwrites the length, so it is set afresh for each try.
      socklen_t len = sizeof sa;
      int fd = accept4(Fd(socket), reinterpret_cast<sockaddr*>(&sa), &len, acceptFlags);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return LastSocketError();
      *accepted = static_cast<NetSocket>(fd);
      if (peer) FromSockaddr(sa, peer);
      return 0;
    }
  }

  uint32_t Connect(NetSocket socket, const Ipv4Endpoint& peer) override {
    sockaddr_in sa = ToSockaddr(peer);
    if (connect(Fd(socket), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    // On a non-blocking socket EINPROGRESS comes out here as NET_WOULD_BLOCK; the caller then uses
    // Wait for writing to learn the outcome.
    if (errno != EINTR) return LastSocketError();
    // An interrupted blocking connect goes on in the background: wait for it.
    short revents = 0;
    if (PollOne(Fd(socket), POLLOUT, 0xFFFFFFFF, &revents) < 0) return LastSocketError();
    // poll reports a failed connect as ready too, so only SO_ERROR tells success from failure.
    return PendingError(Fd(socket));
  }

  // Makes one successful send, which may take fewer bytes than length; the caller must look at
  // *done and send the rest.
  uint32_t Send(NetSocket socket, const void* data, uint32_t length, uint32_t* done) override {
    *done = 0;
    for (;;) {
      // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and by default
      // end the process; so it returns EPIPE, reported as NET_CONNECTION_RESET.
      ssize_t n = send(Fd(socket), data, length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastSocketError();
      *done = static_cast<uint32_t>(n);
      return 0;
    }
  }

  // On a stream, a return of 0 with *done at 0 for a nonzero length means that the peer has ended
  // its side.
  uint32_t Receive(NetSocket socket, void* buffer, uint32_t length, uint32_t flags,
                   uint32_t* done) override {
    *done = 0;
    // Flags other than these two are dropped.
    int hostFlags = (flags & NET_PEEK ? MSG_PEEK : 0) | (flags & NET_WAIT_ALL ? MSG_WAITALL : 0);
    for (;;) {
      ssize_t n = recv(Fd(socket), buffer, length, hostFlags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastSocketError();
      *done = static_cast<uint32_t>(n);
      return 0;
    }
  }

  uint32_t SendTo(NetSocket socket, const Ipv4Endpoint& to, const void* data, uint32_t length,
                  uint32_t* done) override {
    *done = 0;
    sockaddr_in sa = ToSockaddr(to);
    for (;;) {
      ssize_t n = sendto(Fd(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                         sizeof sa);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastSocketError();
      *done = static_cast<uint32_t>(n);
      return 0;
    }
  }

  uint32_t ReceiveFrom(NetSocket socket, void* buffer, uint32_t size, Ipv4Endpoint* from,
                       uint32_t* done) override {
    *done = 0;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    for (;;) {
      socklen_t len = sizeof sa;
      ssize_t n = recvfrom(Fd(socket), buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastSocketError();
      *done = static_cast<uint32_t>(n);
      if (from) FromSockaddr(sa, from);
      return 0;
    }
  }

  // A timeout is not an error: it returns 0 and leaves *ready false, so callers must check both.
  uint32_t Wait(NetSocket socket, bool forWrite, uint32_t ms, bool* ready) override {
    *ready = false;
    short revents = 0;
    int n = PollOne(Fd(socket), forWrite ? POLLOUT : POLLIN, ms, &revents);
    if (n < 0) return LastSocketError();
    if (n == 0) return 0;
    // poll reports a descriptor that is not open through this bit and not as a failure.
    if (revents & POLLNVAL) return NET_NOT_A_SOCKET;
    // A failed connect shows as an error, not as a writable socket.
    if (forWrite && (revents & POLLERR)) {
      // When no error is pending, the socket counts as ready. For reading, an error also counts as
      // ready, and the next receive reports it.
      uint32_t error = PendingError(Fd(socket));
      if (error != 0) return error;
    }
    *ready = true;
    return 0;
  }

  uint32_t LocalEndpoint(NetSocket socket, Ipv4Endpoint* local) override {
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    socklen_t len = sizeof sa;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return LastSocketError();
    // The address can be read as IPv4 only after this check.
    if (sa.sin_family != AF_INET) return NET_FAMILY_NOT_SUPPORTED;
    FromSockaddr(sa, local);
    return 0;
  }

  bool ParseDotted(const char* text, uint8_t octets[4]) override {
    in_addr a;
    // inet_aton also takes short and hexadecimal forms: "127.1" gives 127.0.0.1. The result is in
    // network order, so octets[0] is the first number.
    if (inet_aton(text, &a) == 0) return false;
    memcpy(octets, &a, 4);
    return true;
  }

  uint32_t Resolve(const char* name, uint8_t octets[4]) override {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
      // getaddrinfo returns codes of its own; errno has a meaning only for EAI_SYSTEM.
      switch (rc) {
        case EAI_AGAIN:
          return NET_TRY_AGAIN;
        case EAI_FAIL:
          return NET_NO_RECOVERY;
        case EAI_MEMORY:
          return NET_NO_BUFFER_SPACE;
        case EAI_SYSTEM:
          return LastSocketError();
        default:
          return NET_HOST_NOT_FOUND;
      }
    }
    // Stands if the list holds no IPv4 address; otherwise the first one wins.
    uint32_t error = NET_HOST_NOT_FOUND;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET) continue;
      memcpy(octets, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      error = 0;
      // Leaves the loop instead of returning, since the list must still be freed.
      break;
    }
    freeaddrinfo(result);
    return error;
  }

  uint32_t ListAdapters(std::vector<HostAdapter>* adapters) override {
    adapters->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return SetLastErrorFromErrno();
    // getifaddrs gives a separate entry for each address, so an interface with several appears
    // several times. The map joins them by index and also puts the adapters in index order.
    std::map<uint32_t, HostAdapter> byIndex;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
      if (ifa->ifa_name == nullptr) continue;
      const uint32_t index = if_nametoindex(ifa->ifa_name);
      HostAdapter& adapter = byIndex[index];
      // An empty name marks an adapter that the line above has just created.
      if (adapter.name.empty()) {
        adapter.name = ifa->ifa_name;
        adapter.description = ifa->ifa_name;
        adapter.index = index;
      }
      // Checked after the adapter is made, so an interface without IPv4 is still listed.
      if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
      HostAdapter::Address entry;
      memcpy(entry.address, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, 4);
      memset(entry.mask, 0, 4);
      if (ifa->ifa_netmask)
        memcpy(entry.mask, &reinterpret_cast<sockaddr_in*>(ifa->ifa_netmask)->sin_addr, 4);
      adapter.addresses.push_back(entry);
    }
    freeifaddrs(list);
    for (auto& item : byIndex) {
      HostAdapter& adapter = item.second;
      // Gives an adapter without IPv4 one value-initialised address, so a reader of the first
      // address always finds one.
      if (adapter.addresses.empty()) adapter.addresses.push_back(HostAdapter::Address{});
      adapters->push_back(std::move(adapter));
    }
    return 0;
  }

  uint32_t ListInterfaces(std::vector<HostInterface>* interfaces) override {
    return ReadHostInterfaces(interfaces);
  }
  uint32_t ListRoutes(std::vector<HostRoute>* routes) override { return ReadHostRoutes(routes); }
};

// Null stands for the host network.
std::atomic<Network*> g_net{nullptr};

}  // namespace

uint32_t WinsockErrorFromErrno(int err) {
  for (const ErrnoRow& row : kSocketErrors)
    if (row.err == err) return row.code;
  // Errors outside the table, such as those of plain files, get the general Win32 code.
  return Win32ErrorFromErrno(err);
}

// Built on first use, which the language makes safe between threads. The object is static, so
// callers must not delete it.
Network* PosixNetwork() {
  static PosixNet net;
  return &net;
}

Network* Net() {
  // Pairs with the exchange in SetNet: a thread that sees the new pointer also sees the object
  // behind it fully built.
  Network* net = g_net.load(std::memory_order_acquire);
  return net ? net : PosixNetwork();
}

// Takes no ownership, so net must outlive its use. Null brings back the host network. The result
// is never null and can be passed back to restore the earlier choice.
Network* SetNet(Network* net) {
  Network* previous = g_net.exchange(net, std::memory_order_acq_rel);
  return previous ? previous : PosixNetwork();
}

}  // namespace platform
