// IPv4 sockets, name resolution and the local adapter list of the host, in
// the terms the socket layer of the library expects: socket types and
// protocols by their Windows numbers, results as Winsock error codes
// (0 = success; the NET_* values below, or a Win32 code from
// platform/host_error.h for errors that have no socket counterpart).
//
// Linux differences the implementation covers:
// - an accepted socket is non-blocking when its listener is, as on Windows;
// - sends never raise SIGPIPE (a closed peer gives NET_CONNECTION_RESET);
// - a stream socket may bind a port that connections in TIME_WAIT still
//   hold (SO_REUSEADDR), as Windows allows; a port in active use still
//   gives NET_ADDRESS_IN_USE;
// - sockets are not inherited by child processes.
//
// One Network is in use per process (Net()); a test installs a wrapper
// (NetworkWrapper) that forwards to the real one and overrides the calls it
// wants to change. Calls are safe from any thread; one socket is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Winsock error codes.
enum : uint32_t {
  NET_INTERRUPTED = 10004,
  NET_ACCESS_DENIED = 10013,
  NET_BAD_POINTER = 10014,
  NET_INVALID_ARGUMENT = 10022,
  NET_TOO_MANY_SOCKETS = 10024,
  NET_WOULD_BLOCK = 10035,  // also a non-blocking connect in progress
  NET_ALREADY = 10037,
  NET_NOT_A_SOCKET = 10038,
  NET_DESTINATION_REQUIRED = 10039,
  NET_MESSAGE_TOO_LONG = 10040,
  NET_WRONG_PROTOCOL = 10041,
  NET_NO_SUCH_OPTION = 10042,
  NET_PROTOCOL_NOT_SUPPORTED = 10043,
  NET_TYPE_NOT_SUPPORTED = 10044,
  NET_OPERATION_NOT_SUPPORTED = 10045,
  NET_FAMILY_NOT_SUPPORTED = 10047,
  NET_ADDRESS_IN_USE = 10048,
  NET_ADDRESS_NOT_AVAILABLE = 10049,
  NET_NETWORK_DOWN = 10050,
  NET_NETWORK_UNREACHABLE = 10051,
  NET_NETWORK_RESET = 10052,
  NET_CONNECTION_ABORTED = 10053,
  NET_CONNECTION_RESET = 10054,
  NET_NO_BUFFER_SPACE = 10055,
  NET_ALREADY_CONNECTED = 10056,
  NET_NOT_CONNECTED = 10057,
  NET_SHUT_DOWN = 10058,
  NET_TIMED_OUT = 10060,
  NET_CONNECTION_REFUSED = 10061,
  NET_NAME_TOO_LONG = 10063,
  NET_HOST_DOWN = 10064,
  NET_HOST_UNREACHABLE = 10065,
  NET_HOST_NOT_FOUND = 11001,
  NET_TRY_AGAIN = 11002,
  NET_NO_RECOVERY = 11003,
};

// Socket types and protocols (the Windows numbers).
enum : uint32_t {
  NET_STREAM = 1,
  NET_DATAGRAM = 2,
  NET_RAW = 3,
  NET_PROTOCOL_TCP = 6,
  NET_PROTOCOL_UDP = 17,
};

// Receive flags.
enum : uint32_t {
  NET_PEEK = 1,      // leave the data queued
  NET_WAIT_ALL = 2,  // return when the whole length has arrived (or the peer closed)
};

// Options with an integer value.
enum NetOption : uint32_t {
  NET_OPTION_SEND_BUFFER,  // SO_SNDBUF
  NET_OPTION_RECV_BUFFER,  // SO_RCVBUF
  NET_OPTION_BROADCAST,    // SO_BROADCAST, 0 or 1
};

// A host socket: the descriptor, kNoSocket when there is none.
typedef uint64_t NetSocket;
const NetSocket kNoSocket = ~0ull;

// An IPv4 address (octets most significant first) and port.
struct Ipv4Endpoint {
  uint8_t octets[4];
  uint16_t port;
};

// One network adapter and its IPv4 addresses. An adapter without an IPv4
// address has the one entry 0.0.0.0, as Windows reports it.
struct HostAdapter {
  struct Address {
    uint8_t address[4];
    uint8_t mask[4];
  };
  std::string name;
  std::string description;
  uint32_t index;
  std::vector<Address> addresses;
};

// One network interface of the host, as the interface table shows it.
struct HostInterface {
  std::string name;
  uint32_t index;
  uint32_t type;  // IF_TYPE: 6 Ethernet, 24 loopback, 1 other
  uint32_t mtu;
  uint32_t speed;  // bits per second; 0 when the host does not say
  std::vector<uint8_t> physicalAddress;
  bool up;           // administratively up
  bool operational;  // carrying traffic
  uint64_t inOctets, inPackets, inErrors, inDiscards;
  uint64_t outOctets, outPackets, outErrors, outDiscards;
};

// One IPv4 route of the host's routing table.
struct HostRoute {
  uint8_t destination[4];
  uint8_t mask[4];
  uint8_t gateway[4];  // 0.0.0.0: on the link
  uint32_t index;      // interface index
  uint32_t metric;
};

// The Winsock code for a host errno value; errno values without a socket
// counterpart go through Win32ErrorFromErrno.
uint32_t WinsockErrorFromErrno(int err);

class Network {
 public:
  virtual ~Network() = default;

  // Starts the socket library in the version asked for (major in the low
  // byte) and stores the version it offers in *offered.
  virtual uint32_t Start(uint16_t version, uint16_t* offered) = 0;
  // Ends one Start.
  virtual uint32_t Stop() = 0;

  // A new IPv4 socket in blocking mode.
  virtual uint32_t Open(uint32_t type, uint32_t protocol, NetSocket* socket) = 0;
  // Shuts both directions down (errors ignored) and closes the socket.
  virtual uint32_t Close(NetSocket socket) = 0;
  // Shuts both directions down without closing: a thread waiting on the
  // socket wakes, and the descriptor stays its owner's to close.
  virtual uint32_t Shutdown(NetSocket socket) = 0;
  // True when the peer has shut its sending side down (what is still
  // queued is all that will come).
  virtual bool PeerClosed(NetSocket socket) = 0;
  virtual uint32_t SetNonBlocking(NetSocket socket) = 0;
  // Option 1 at the level of the protocol: TCP_NODELAY for TCP. Other
  // protocols have no such option here and are left as they are (0).
  virtual uint32_t SetNoDelay(NetSocket socket, uint32_t protocol) = 0;
  virtual uint32_t SetOption(NetSocket socket, NetOption option, uint32_t value) = 0;

  virtual uint32_t Bind(NetSocket socket, const Ipv4Endpoint& local) = 0;
  virtual uint32_t Listen(NetSocket socket, uint32_t backlog) = 0;
  // NET_WOULD_BLOCK on a non-blocking listener without a pending connection.
  virtual uint32_t Accept(NetSocket socket, NetSocket* accepted, Ipv4Endpoint* peer) = 0;
  // NET_WOULD_BLOCK when a non-blocking connect is under way.
  virtual uint32_t Connect(NetSocket socket, const Ipv4Endpoint& peer) = 0;

  // One send / receive call; *done is the count moved (0 on error). A
  // receive of 0 bytes means the peer closed.
  virtual uint32_t Send(NetSocket socket, const void* data, uint32_t length, uint32_t* done) = 0;
  virtual uint32_t Receive(NetSocket socket, void* buffer, uint32_t length, uint32_t flags,
                           uint32_t* done) = 0;
  virtual uint32_t SendTo(NetSocket socket, const Ipv4Endpoint& to, const void* data,
                          uint32_t length, uint32_t* done) = 0;
  virtual uint32_t ReceiveFrom(NetSocket socket, void* buffer, uint32_t size, Ipv4Endpoint* from,
                               uint32_t* done) = 0;

  // Waits up to ms (0xFFFFFFFF: without limit) until the socket is
  // writable (forWrite) or readable; *ready tells which came first. A
  // pending socket error (a failed connect) is returned as the error.
  virtual uint32_t Wait(NetSocket socket, bool forWrite, uint32_t ms, bool* ready) = 0;
  virtual uint32_t LocalEndpoint(NetSocket socket, Ipv4Endpoint* local) = 0;

  // Dotted IPv4 text (the forms the classic inet_addr accepts); false when
  // the text is not one.
  virtual bool ParseDotted(const char* text, uint8_t octets[4]) = 0;
  // The first IPv4 address of a host name (given in the ANSI code page).
  virtual uint32_t Resolve(const char* name, uint8_t octets[4]) = 0;

  // The network adapters with their IPv4 addresses, by interface index.
  // Errors are Win32 codes.
  virtual uint32_t ListAdapters(std::vector<HostAdapter>* adapters) = 0;
  // The interfaces by index (/sys/class/net) and the routes of the main
  // routing table that are up (/proc/net/route). Errors are Win32 codes.
  virtual uint32_t ListInterfaces(std::vector<HostInterface>* interfaces) = 0;
  virtual uint32_t ListRoutes(std::vector<HostRoute>* routes) = 0;
};

// Forwards every call to another Network.
class NetworkWrapper : public Network {
 public:
  explicit NetworkWrapper(Network* target) : target_(target) {}
  Network* target() const { return target_; }

  uint32_t Start(uint16_t version, uint16_t* offered) override {
    return target_->Start(version, offered);
  }
  uint32_t Stop() override { return target_->Stop(); }
  uint32_t Open(uint32_t type, uint32_t protocol, NetSocket* socket) override {
    return target_->Open(type, protocol, socket);
  }
  uint32_t Close(NetSocket socket) override { return target_->Close(socket); }
  uint32_t Shutdown(NetSocket socket) override { return target_->Shutdown(socket); }
  bool PeerClosed(NetSocket socket) override { return target_->PeerClosed(socket); }
  uint32_t SetNonBlocking(NetSocket socket) override { return target_->SetNonBlocking(socket); }
  uint32_t SetNoDelay(NetSocket socket, uint32_t protocol) override {
    return target_->SetNoDelay(socket, protocol);
  }
  uint32_t SetOption(NetSocket socket, NetOption option, uint32_t value) override {
    return target_->SetOption(socket, option, value);
  }
  uint32_t Bind(NetSocket socket, const Ipv4Endpoint& local) override {
    return target_->Bind(socket, local);
  }
  uint32_t Listen(NetSocket socket, uint32_t backlog) override {
    return target_->Listen(socket, backlog);
  }
  uint32_t Accept(NetSocket socket, NetSocket* accepted, Ipv4Endpoint* peer) override {
    return target_->Accept(socket, accepted, peer);
  }
  uint32_t Connect(NetSocket socket, const Ipv4Endpoint& peer) override {
    return target_->Connect(socket, peer);
  }
  uint32_t Send(NetSocket socket, const void* data, uint32_t length, uint32_t* done) override {
    return target_->Send(socket, data, length, done);
  }
  uint32_t Receive(NetSocket socket, void* buffer, uint32_t length, uint32_t flags,
                   uint32_t* done) override {
    return target_->Receive(socket, buffer, length, flags, done);
  }
  uint32_t SendTo(NetSocket socket, const Ipv4Endpoint& to, const void* data, uint32_t length,
                  uint32_t* done) override {
    return target_->SendTo(socket, to, data, length, done);
  }
  uint32_t ReceiveFrom(NetSocket socket, void* buffer, uint32_t size, Ipv4Endpoint* from,
                       uint32_t* done) override {
    return target_->ReceiveFrom(socket, buffer, size, from, done);
  }
  uint32_t Wait(NetSocket socket, bool forWrite, uint32_t ms, bool* ready) override {
    return target_->Wait(socket, forWrite, ms, ready);
  }
  uint32_t LocalEndpoint(NetSocket socket, Ipv4Endpoint* local) override {
    return target_->LocalEndpoint(socket, local);
  }
  bool ParseDotted(const char* text, uint8_t octets[4]) override {
    return target_->ParseDotted(text, octets);
  }
  uint32_t Resolve(const char* name, uint8_t octets[4]) override {
    return target_->Resolve(name, octets);
  }
  uint32_t ListAdapters(std::vector<HostAdapter>* adapters) override {
    return target_->ListAdapters(adapters);
  }
  uint32_t ListInterfaces(std::vector<HostInterface>* interfaces) override {
    return target_->ListInterfaces(interfaces);
  }
  uint32_t ListRoutes(std::vector<HostRoute>* routes) override {
    return target_->ListRoutes(routes);
  }

 private:
  Network* target_;
};

// The host implementation (one per process, never deleted).
Network* PosixNetwork();
// The Network in use: the host one unless a test installed another.
Network* Net();
// Installs net (null: the host one) and returns the one it replaced. The
// caller keeps net alive while it is installed; installing is not
// synchronised with calls in flight on other threads.
Network* SetNet(Network* net);

}  // namespace platform
