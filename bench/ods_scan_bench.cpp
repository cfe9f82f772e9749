// Scans against a raw TCP copy of their bytes: a 100 000-entry scan
// through EntOdsScanObjects over a loopback session to the library's own
// listener, where the object data stream module (ktwinods) lists the
// entries of a class driver of this process, against the same replies
// (60 bytes and the entries, 1 MiB at most each) asked for and received
// over a plain loopback socket, one request per reply. Checksums and
// compression off. "ratio" = scan time / raw socket time; "entries/s" of
// the scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_pair.h"
#include "bench/ods_bench_agent.h"
#include "dtb/client/path.h"
#include "ods/client/ods_commands.h"
#include "ods/client/scan_calls.h"
#include "ods/service/class_driver.h"
#include "paired.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/service/instance.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEntries = 100000;
constexpr uint32_t kClass = 1538;
constexpr uint32_t kReplyLimit = 1 << 20;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_CONSOLE_HANDLED;

// The class driver: entries "entry-N" counted in the scan's driver area.
uint32_t DriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  if (opcode == IOCMD_START || opcode == IOCMD_STOP) {
    return SvcUpdateLoadState(instance,
                              opcode == IOCMD_START ? SVC_LOAD_RUNNING : SVC_LOAD_STOPPED);
  }
  if (opcode != IOCMD_ODS_SCAN_OPEN && opcode != IOCMD_ODS_SCAN_READ) return 0;
  auto* scan = static_cast<_tagODSSCAN*>(arguments[1].value.ptr);
  uint32_t position = 0;
  memcpy(&position, scan->scanDriverArea, sizeof(position));
  if (position >= kEntries) return 2;
  scan->scanEntry.classId = 1815;
  scan->scanEntry.objectId.word[0] = position;
  snprintf(scan->scanEntry.name, sizeof(scan->scanEntry.name), "entry-%05u", position);
  ++position;
  memcpy(scan->scanDriverArea, &position, sizeof(position));
  return 0;
}

// The library as an agent on a free port with the module and the driver,
// for the whole run, and a session connection to it.
struct Agent : OdsBenchAgent {
  std::vector<uint8_t> path = std::vector<uint8_t>(DTB_PATH_BUFFER_SIZE);
  Agent() : OdsBenchAgent("ods_scan_bench", kFlags, DriverEntry, kClass, "Ods scan bench") {
    _tagDTBCOMP component = {};
    component.classId = kClass;
    strcpy(component.name, "volume");
    EntAppendPathComponent(Path(), &component, DTB_PATH_BUFFER_SIZE);
  }
  _tagDTBPATH_HDR* Path() { return reinterpret_cast<_tagDTBPATH_HDR*>(path.data()); }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

uint32_t Count(_tagDTBOBJECT*, uintptr_t user) {
  ++*reinterpret_cast<uint32_t*>(user);
  return 0;
}

// The reply sizes of the scan: each 60 bytes and the entries that fit.
std::vector<uint32_t> ReplySizes() {
  std::vector<uint32_t> sizes;
  uint32_t used = 0;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const uint32_t length = (DTB_OBJECT_FIXED_LENGTH + 12 + 3) / 4 * 4;  // "entry-NNNNN"
    if (used + length >= kReplyLimit - 60) {
      sizes.push_back(60 + used);
      used = 0;
    }
    used += length;
  }
  sizes.push_back(60 + used);
  return sizes;
}

// The alternative: per reply a 72-byte request, answered by a peer thread
// with that reply's bytes.
struct RawScan {
  int client = -1;
  std::thread peer;
  std::vector<uint32_t> sizes = ReplySizes();
  std::vector<uint8_t> data = std::vector<uint8_t>(kReplyLimit, 's');
  RawScan() {
    LoopbackPair pair;
    client = pair.client;
    const int server = pair.server;
    peer = std::thread([this, server] {
      uint8_t request[72];
      for (size_t i = 0;; i = (i + 1) % sizes.size()) {
        if (!ReceiveAll(server, request, sizeof(request))) break;
        if (send(server, data.data(), sizes[i], MSG_NOSIGNAL) != static_cast<ssize_t>(sizes[i]))
          break;
      }
      close(server);
    });
  }
  ~RawScan() {
    shutdown(client, SHUT_RDWR);
    close(client);
    peer.join();
  }
  void Scan(std::vector<uint8_t>& back) {
    uint8_t request[72] = {};
    for (uint32_t size : sizes) {
      send(client, request, sizeof(request), MSG_NOSIGNAL);
      ReceiveAll(client, back.data(), size);
    }
  }
};

void BM_ScanVsRawSocket(benchmark::State& state) {
  Agent& agent = TheAgent();
  RawScan raw;
  std::vector<uint8_t> back(kReplyLimit);
  uint64_t scan = 0;
  if (uint32_t status = EntOdsAllocateScan(agent.conn, 0, &scan)) {
    fprintf(stderr, "ods_scan_bench: scan allocation failed with %u\n", status);
    abort();
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  Paired(
      state, 1,
      [&](int) {
        const auto start = Clock::now();
        uint32_t count = 0;
        const uint32_t status = EntOdsScanObjects(agent.conn, scan, 0, agent.Path(), Count,
                                                  reinterpret_cast<uintptr_t>(&count));
        if (status != 0 || count != kEntries) {
          fprintf(stderr, "ods_scan_bench: scan ended with %u after %u entries\n", status, count);
          abort();
        }
        ours += Clock::now() - start;
      },
      [&](int) { raw.Scan(back); });
  EntOdsReleaseScan(agent.conn, scan);
  const double seconds = std::chrono::duration<double>(ours).count();
  state.counters["entries/s"] = seconds > 0 ? double(state.iterations()) * kEntries / seconds : 0;
  state.SetLabel("100000-entry scan vs its replies on a raw socket");
}
BENCHMARK(BM_ScanVsRawSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
