// The session layer against a raw TCP loopback copy: one 1 MiB request
// over a session to the library's own listener, whose reply carries the
// same 1 MiB back (no service is offered, so the request comes back as
// its reply), against sending and receiving back the same bytes on a plain
// loopback socket with an echo thread. Checksums and compression off, then
// on. "ratio" = session time / raw socket time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/library_agent.h"
#include "bench/loopback_pair.h"
#include "paired.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/net/session_request.h"

namespace {

constexpr size_t kSize = 1 << 20;

const std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kSize);
    std::mt19937 random(5);
    for (size_t i = 0; i < d.size() / 2; ++i) d[i] = static_cast<uint8_t>(random());
    return d;
  }();
  return data;
}

struct Agent {
  LibraryAgent library{"session_bench"};
  uint64_t conn = LibraryAgent::Open(library.Target(), "Session bench");
  ~Agent() { SvcReleaseConnection(conn); }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

void SessionRoundTrip(uint64_t conn) {
  _tagSYSCMD_HDR* packet = nullptr;
  if (SvcAllocateCommand(conn, 0x30000000, 1, 48 + kSize, &packet) != 0) abort();
  std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, Data().data(), kSize);
  SvcSubmitRequest(conn, &packet);
  if (packet->commandLength != 48 + kSize) abort();
  benchmark::DoNotOptimize(packet);
  SvcReleaseCommand(conn);
}

// The alternative: a plain loopback socket whose peer thread echoes every
// megabyte it reads.
struct RawEcho {
  int client = -1;
  std::thread echo;
  RawEcho() {
    LoopbackPair pair;
    client = pair.client;
    const int server = pair.server;
    echo = std::thread([server] {
      std::vector<uint8_t> buffer(kSize);
      for (;;) {
        size_t got = 0;
        while (got < kSize) {
          ssize_t r = recv(server, buffer.data() + got, kSize - got, 0);
          if (r <= 0) {
            close(server);
            return;
          }
          got += static_cast<size_t>(r);
        }
        if (send(server, buffer.data(), kSize, MSG_NOSIGNAL) != static_cast<ssize_t>(kSize)) {
          close(server);
          return;
        }
      }
    });
  }
  ~RawEcho() {
    shutdown(client, SHUT_RDWR);
    close(client);
    echo.join();
  }
  void RoundTrip() {
    // The echo drains while we send and answers only once all arrived.
    send(client, Data().data(), kSize, MSG_NOSIGNAL);
    std::vector<uint8_t>& back = Back();
    size_t got = 0;
    while (got < kSize) {
      ssize_t r = recv(client, back.data() + got, kSize - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
  }
  static std::vector<uint8_t>& Back() {
    static std::vector<uint8_t> back(kSize);
    return back;
  }
};

void BM_SessionVsRawSocket(benchmark::State& state) {
  Agent& agent = TheAgent();
  PrvSessionConfig()->capabilities = state.range(0) ? (SES_CAP_COMPRESS | SES_CAP_CHECKSUM) : 0;
  RawEcho raw;
  Paired(
      state, 4, [&](int) { SessionRoundTrip(agent.conn); }, [&](int) { raw.RoundTrip(); });
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * 2 * int64_t(kSize));
  state.SetLabel(state.range(0) ? "checksums and compression on" : "checksums and compression off");
}
BENCHMARK(BM_SessionVsRawSocket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
