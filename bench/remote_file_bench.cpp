// Remote file reads against a raw TCP copy: 256 MiB read in 1 MiB pieces
// through TQ::YRemoteFile over a loopback session to the library's own
// listener (its file opened with a ticket that a stand-in catalog of this
// process accepts), against streaming the same 256 MiB over a plain
// loopback socket from a sender thread, as session_bench's raw copy does.
// "ratio" = remote file time / raw socket time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_agent.h"
#include "bench/loopback_pair.h"
#include "dtb/client/commands.h"
#include "paired.h"
#include "sup++/file/y_remote_file.h"
#include "sup/config/path_map.h"
#include "sup/core/startup.h"
#include "sup/file/file_api.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/service/service_registry.h"
#include "sup/test/support/node_object_id.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPiece = 1 << 20;
constexpr uint64_t kTotal = uint64_t{256} << 20;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_CONSOLE_HANDLED;

// The catalog stand-in: every ticket logs in, every other command succeeds.
uint32_t CatalogEntry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST) return 3;
  uint64_t connection = 0;
  memcpy(&connection, &arguments[0].value, sizeof(connection));
  _tagSYSCMD_HDR* packet = static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr);
  const uint32_t length = packet->commandId == DTBCMD_TICKET_LOGIN ? 64 : SYS_CMD_HEADER_LENGTH;
  if (SvcResizeConnectionBuffer(connection, 0, length, &packet) != 0) return 3;
  memset(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, 0,
         length - SYS_CMD_HEADER_LENGTH);
  packet->commandLength = length;
  return 0;
}

// The library as an agent on a free port with the catalog stand-in and a
// 256 MiB file in its temporary folder, for the whole run.
struct Agent {
  uint64_t conn = 0;
  uint64_t catalog = 0;
  _tagSYSINS* record = nullptr;
  Agent() {
    const fs::path root = MakeBenchAgentRoot("remote_file_bench", {"ktwinsup.so"});
    fs::create_directories(root / "C" / "App" / "temp");
    {
      std::ofstream out(root / "C" / "App" / "temp" / "big.bin", std::ios::binary);
      std::vector<char> piece(kPiece, 'r');
      for (uint64_t at = 0; at < kTotal; at += kPiece) out.write(piece.data(), kPiece);
    }
    const uint32_t port = StartBenchAgent(root, kFlags);
    if (SvcAllocateVirtualInstance(0, "bench catalog", 0x99, 0, CatalogEntry, &catalog) != 0)
      abort();
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, catalog, &record) != 0) abort();
    SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
    if (SvcRegisterService(record, "catalog", DTB_SERVICE_ID, 1) != 0) abort();
    SetNodeObjectId(CatalogNodeId());
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (SvcAllocateConnectionByString(target.c_str(), "Remote file bench", 0, &conn) != 0) abort();
  }
  ~Agent() {
    SvcReleaseConnection(conn);
    SvcDeregisterService(record);
    SvcUpdateLoadState(record, SVC_LOAD_STOPPED);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, catalog, &record);
    SvcReleaseInstance(catalog);
    SvcDeinitialize(kFlags);
  }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

std::vector<uint8_t>& Into() {
  static std::vector<uint8_t> into(kPiece);
  return into;
}

void RemoteRead(uint64_t conn) {
  const _tagDTBTKT ticket = {1, 2, 3, 4};
  TQ::YRemoteFile file(TQ::YConnection(conn), ticket, PATHTEMP, FILE_MODE_READ, "big.bin");
  uint64_t got = 0;
  while (got < kTotal) {
    const uint32_t count = file.ReadEx(kPiece, Into().data());
    if (count == 0) abort();
    got += count;
  }
  benchmark::DoNotOptimize(Into().data());
}

// The alternative: a plain loopback socket whose sender thread streams
// 256 MiB for every request byte it reads.
struct RawCopy {
  int client = -1;
  std::thread sender;
  RawCopy() {
    LoopbackPair pair;
    client = pair.client;
    const int server = pair.server;
    sender = std::thread([server] {
      std::vector<uint8_t> piece(kPiece, 'r');
      char request = 0;
      while (recv(server, &request, 1, 0) == 1) {
        for (uint64_t sent = 0; sent < kTotal; sent += kPiece)
          if (send(server, piece.data(), kPiece, MSG_NOSIGNAL) != static_cast<ssize_t>(kPiece))
            break;
      }
      close(server);
    });
  }
  ~RawCopy() {
    shutdown(client, SHUT_RDWR);
    close(client);
    sender.join();
  }
  void Copy() {
    const char request = 1;
    send(client, &request, 1, MSG_NOSIGNAL);
    uint64_t got = 0;
    while (got < kTotal) {
      ssize_t r = recv(client, Into().data(), kPiece, 0);
      if (r <= 0) break;
      got += static_cast<uint64_t>(r);
    }
  }
};

void BM_RemoteFileVsRawSocket(benchmark::State& state) {
  Agent& agent = TheAgent();
  RawCopy raw;
  Paired(
      state, 1, [&](int) { RemoteRead(agent.conn); }, [&](int) { raw.Copy(); });
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(kTotal));
}
BENCHMARK(BM_RemoteFileVsRawSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
