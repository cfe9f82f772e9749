// A connected pair of plain loopback TCP sockets (no Nagle delay on the
// client side), the raw alternative the session benchmarks run against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

struct LoopbackPair {
  int client = -1;
  int server = -1;
  LoopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    listen(listener, 1);
    client = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    server = accept(listener, nullptr, nullptr);
    close(listener);
  }
};

// Reads exactly size bytes; false when the socket ends or fails first.
inline bool ReceiveAll(int socket, uint8_t* into, size_t size) {
  for (size_t got = 0; got < size;) {
    const ssize_t r = recv(socket, into + got, size - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}
