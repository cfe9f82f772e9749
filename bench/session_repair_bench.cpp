// Session repair under load: 1 GiB in 1 MiB replies from the library's own
// listener (no service is offered, so each 1 MiB request comes back as its
// reply) through the test peer's relay, once cut every 64 MiB from the
// agent and once uncut, against copying the same 1 GiB over a plain
// loopback socket. Counters: MB/s of each, and "cut/uncut" and
// "uncut/raw" = the ratios of those rates.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/library_agent.h"
#include "bench/loopback_pair.h"
#include "peer/peer_relay.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"

namespace {

constexpr size_t kReply = 1 << 20;
constexpr size_t kTotal = size_t(1) << 30;
constexpr uint64_t kCutEvery = 64ull << 20;

using Clock = std::chrono::steady_clock;

double Rate(Clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  return seconds > 0 ? double(kTotal) / 1e6 / seconds : 0;
}

// Seconds for 1 GiB of replies over a new connection through the relay,
// which cuts every cutEvery bytes from the agent (0: never).
Clock::duration Replies(peer::Relay& relay, uint64_t cutEvery) {
  relay.SetCutEvery(cutEvery);
  const uint64_t conn =
      LibraryAgent::Open("127.0.0.1:" + std::to_string(relay.Port()), "Repair bench");
  std::vector<uint8_t> data(kReply, 0x5A);
  const auto start = Clock::now();
  for (size_t moved = 0; moved < kTotal; moved += kReply) {
    _tagSYSCMD_HDR* packet = nullptr;
    if (SvcAllocateCommand(conn, 0x30000000, 1, 48 + kReply, &packet) != 0) abort();
    std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, data.data(), kReply);
    SvcSubmitRequest(conn, &packet);
    if (packet->commandLength != 48 + kReply) abort();
    SvcReleaseCommand(conn);
  }
  const auto took = Clock::now() - start;
  SvcReleaseConnection(conn);
  return took;
}

// Seconds for copying 1 GiB over a plain loopback socket.
Clock::duration RawCopy() {
  LoopbackPair pair;
  const int server = pair.server;
  std::thread reader([server] {
    std::vector<uint8_t> buffer(kReply);
    for (size_t got = 0; got < kTotal;) {
      const ssize_t r = recv(server, buffer.data(), buffer.size(), 0);
      if (r <= 0) return;
      got += static_cast<size_t>(r);
    }
  });
  std::vector<uint8_t> data(kReply, 0x5A);
  const auto start = Clock::now();
  for (size_t sent = 0; sent < kTotal; sent += kReply)
    send(pair.client, data.data(), data.size(), MSG_NOSIGNAL);
  reader.join();
  return Clock::now() - start;
}

void BM_RepairedSessionVsUncutAndRawSocket(benchmark::State& state) {
  // One relay for both runs, and it outlives the agent: the client session
  // stays after its connection and would repair towards a relay that went.
  static peer::Relay relay;
  static LibraryAgent agent("session_repair_bench");
  static const bool started = [] {
    std::string error;
    return relay.Start(0, "127.0.0.1", static_cast<uint16_t>(agent.port), &error);
  }();
  if (!started) abort();
  uint32_t cuts = 0;
  double cut = 0, uncut = 0, raw = 0;
  for (auto _ : state) {
    const uint32_t before = relay.Cuts();
    cut = Rate(Replies(relay, kCutEvery));
    cuts = relay.Cuts() - before;
    uncut = Rate(Replies(relay, 0));
    raw = Rate(RawCopy());
  }
  state.counters["cut MB/s"] = cut;
  state.counters["uncut MB/s"] = uncut;
  state.counters["raw MB/s"] = raw;
  state.counters["cuts"] = cuts;
  state.counters["cut/uncut"] = uncut > 0 ? cut / uncut : 0;
  state.counters["uncut/raw"] = raw > 0 ? uncut / raw : 0;
}
BENCHMARK(BM_RepairedSessionVsUncutAndRawSocket)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
