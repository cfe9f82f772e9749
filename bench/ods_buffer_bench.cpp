// Stream buffers against a raw TCP copy: 1 MiB EntOdsWriteBuffer and
// EntOdsReadBuffer round trips over a loopback session to the library's own
// listener, where a small object data stream handler of this process takes
// the written buffer and answers a read with a 1 MiB buffer, against
// sending (or receiving) the same 1 MiB over a plain loopback socket whose
// peer thread answers with one byte (or sends it), as session_bench's raw
// copy does. Checksums and compression off. "ratio" = buffer call time /
// raw socket time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_agent.h"
#include "bench/loopback_pair.h"
#include "ods/client/buffer_calls.h"
#include "ods/client/ods_commands.h"
#include "paired.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/service/instance.h"
#include "sup/service/service_registry.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSize = 1 << 20;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_CONSOLE_HANDLED;
constexpr uint64_t kObject = 1;

// The object data stream stand-in: a write is taken as it is, a read gets
// a full 1 MiB buffer.
uint32_t OdsEntry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST) return 3;
  uint64_t connection = 0;
  memcpy(&connection, &arguments[0].value, sizeof(connection));
  _tagSYSCMD_HDR* packet = static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr);
  if (packet->commandId == ODSCMD_WRITE_BUFFER) {
    packet->commandLength = SYS_CMD_HEADER_LENGTH;
    return 0;
  }
  if (packet->commandId != ODSCMD_READ_BUFFER) return 3;
  const uint32_t length = ODS_BUFFER_DATA_OFFSET + kSize;
  if (SvcResizeConnectionBuffer(connection, 0, length, &packet) != 0) return 3;
  _tagSVC_ODS_BUFFER* reply = reinterpret_cast<_tagSVC_ODS_BUFFER*>(packet);
  reply->data.compressedSize = kSize;
  reply->data.uncompressedSize = kSize;
  packet->commandLength = length;
  return 0;
}

// The library as an agent on a free port with the stand-in, for the whole
// run, and a session connection to it.
struct Agent {
  fs::path root;
  uint64_t conn = 0;
  uint64_t instance = 0;
  _tagSYSINS* record = nullptr;
  Agent() {
    root = MakeBenchAgentRoot("ods_buffer_bench", {"ktwinsup.so"});
    const uint32_t port = StartBenchAgent(root, kFlags);
    if (SvcAllocateVirtualInstance(0, "bench object data stream", 0x9B, 0, OdsEntry, &instance) !=
        0)
      abort();
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, instance, &record) != 0) abort();
    SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
    if (SvcRegisterService(record, "object data stream", ODS_SERVICE_ID, 1) != 0) abort();
    PrvSessionConfig()->capabilities = 0;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (SvcAllocateConnectionByString(target.c_str(), "Ods buffer bench", 0, &conn) != 0) abort();
  }
  ~Agent() {
    SvcReleaseConnection(conn);
    SvcDeregisterService(record);
    SvcUpdateLoadState(record, SVC_LOAD_STOPPED);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, instance, &record);
    SvcReleaseInstance(instance);
    SvcDeinitialize(kFlags);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

// A block able to hold a 1 MiB stream buffer, filled as a producer does.
_tagSYSIO* FilledBlock() {
  _tagSYSIO* block = nullptr;
  if (SvcAllocateIOBuffer(0, ODS_BUFFER_DATA_OFFSET + kSize, &block) != 0) abort();
  _tagSVC_ODS_BUFFER* buffer = reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(block));
  memset(buffer->payload, 'o', kSize);
  buffer->data.compressedSize = kSize;
  buffer->data.uncompressedSize = kSize;
  return block;
}

// The alternative: a plain loopback socket whose peer thread, per round,
// reads 1 MiB and answers one byte (upload), or reads one byte and sends
// 1 MiB (download).
struct RawPeer {
  int client = -1;
  bool upload;
  std::thread peer;
  std::vector<uint8_t> data = std::vector<uint8_t>(kSize, 'o');
  explicit RawPeer(bool up) : upload(up) {
    LoopbackPair pair;
    client = pair.client;
    const int server = pair.server;
    peer = std::thread([this, server] {
      std::vector<uint8_t> buffer(kSize);
      for (;;) {
        if (!ReceiveAll(server, buffer.data(), upload ? kSize : 1)) break;
        const size_t size = upload ? 1 : kSize;
        if (send(server, data.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) break;
      }
      close(server);
    });
  }
  ~RawPeer() {
    shutdown(client, SHUT_RDWR);
    close(client);
    peer.join();
  }
  void RoundTrip(std::vector<uint8_t>& back) {
    send(client, data.data(), upload ? kSize : 1, MSG_NOSIGNAL);
    ReceiveAll(client, back.data(), upload ? 1 : kSize);
  }
};

// Arg 0: EntOdsWriteBuffer against an upload; arg 1: EntOdsReadBuffer
// against a download.
void BM_BufferVsRawSocket(benchmark::State& state) {
  Agent& agent = TheAgent();
  const bool write = state.range(0) == 0;
  auto call = write ? EntOdsWriteBuffer : EntOdsReadBuffer;
  _tagSYSIO* block = FilledBlock();
  RawPeer raw(write);
  std::vector<uint8_t> back(kSize);
  Paired(
      state, 4,
      [&](int) {
        if (call(agent.conn, kObject, &block) != 0) abort();
        benchmark::DoNotOptimize(block);
      },
      [&](int) { raw.RoundTrip(back); });
  SvcReleaseIOBuffer(block);
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * int64_t(kSize));
  state.SetLabel(write ? "EntOdsWriteBuffer vs upload" : "EntOdsReadBuffer vs download");
}
BENCHMARK(BM_BufferVsRawSocket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
