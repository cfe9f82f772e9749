// The restore object against a raw TCP copy: a restore of 1 MiB files
// handed over with WriteDataPath (one data stream, one group; Open to
// Close) over a loopback session to the library's own listener, where a
// volume agent stand-in of this process takes the pieces (answering as the
// scripted agent does, but without recording them, and holding GET_PIECES
// until the finalize piece has come, as the agent does), against reading
// the same files with read(2) and sending them over a plain loopback
// socket whose peer thread answers one byte once all have arrived.
// Checksums and compression off. Reports MB/s of each and "ratio" =
// restore time / raw copy time. The default restores 64 MiB per run;
// KT_BENCH_FULL=1 adds a run of 1 GiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_agent.h"
#include "bench/loopback_pair.h"
#include "ods++/client/vam_commands.h"
#include "ods++/client/y_ent_ods_vam_restore_object.h"
#include "ods++/test/support/finalize_piece.h"
#include "ods++/test/support/vam_test_job.h"
#include "ods/client/ods_commands.h"
#include "sup++/codec/y_kts_hash.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/service/instance.h"
#include "sup/service/service_registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFileSize = 1 << 20;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_CONSOLE_HANDLED;
constexpr uint64_t kTaskHandle = 1;
constexpr uint64_t kObjectHandle = 2;

// Sizes the reply to 48 + size bytes and copies payload behind the header.
uint32_t Reply(uint64_t connection, _tagSYSCMD_HDR* packet, const void* payload, uint32_t size) {
  const uint32_t length = SYS_CMD_HEADER_LENGTH + size;
  if (SvcResizeConnectionBuffer(connection, 0, length, &packet) != 0) return 3;
  if (size != 0) memcpy(reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH, payload, size);
  packet->commandLength = length;
  return 0;
}

uint64_t ConnectionOf(const _tagVariant* arguments) {
  uint64_t connection = 0;
  memcpy(&connection, &arguments[0].value, sizeof(connection));
  return connection;
}

// The object data stream stand-in: the job's host task.
uint32_t OdsEntry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST) return 3;
  _tagSYSCMD_HDR* packet = static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr);
  switch (packet->commandId) {
    case ODSCMD_TASK_ALLOCATE:
      return Reply(ConnectionOf(arguments), packet, &kTaskHandle, sizeof(kTaskHandle));
    case ODSCMD_TASK_RELEASE:
      packet->commandLength = SYS_CMD_HEADER_LENGTH;
      return 0;
    default:
      return 3;
  }
}

// The volume agent stand-in, one restore object at a time.
struct AgentState {
  std::mutex lock;
  std::condition_variable changed;
  bool finalized = false;
  bool stopping = false;
};
AgentState agentState;

uint32_t VamEntry(_tagSYSINS*, uint32_t opcode, _tagVariant* arguments) {
  if (opcode != IOCMD_SERVICE_REQUEST) return 3;
  const uint64_t connection = ConnectionOf(arguments);
  _tagSYSCMD_HDR* packet = static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr);
  switch (packet->commandId) {
    case VAMCMD_RESTORE_OBJECT_OPEN: {
      std::lock_guard<std::mutex> held(agentState.lock);
      agentState.finalized = false;
      return Reply(connection, packet, &kObjectHandle, sizeof(kObjectHandle));
    }
    case VAMCMD_SEND_PIECES:
      if (SendPiecesHoldFinalize(packet)) {
        std::lock_guard<std::mutex> held(agentState.lock);
        agentState.finalized = true;
        agentState.changed.notify_all();
      }
      packet->commandLength = SYS_CMD_HEADER_LENGTH;
      return 0;
    case VAMCMD_GET_PIECES: {
      std::unique_lock<std::mutex> held(agentState.lock);
      agentState.changed.wait(held, [] { return agentState.finalized || agentState.stopping; });
      packet->commandLength = SYS_CMD_HEADER_LENGTH;
      return VAM_STATUS_NO_MORE_PIECES;
    }
    case VAMCMD_RESTORE_OBJECT_CLOSE: {
      const uint32_t flags = 0;
      return Reply(connection, packet, &flags, sizeof(flags));
    }
    default:
      return 3;
  }
}

// A service on a virtual instance of module "unk".
struct StandIn {
  uint64_t instance = 0;
  _tagSYSINS* record = nullptr;
  StandIn(const char* name, uint32_t type, SYSMOD_DRIVER_ENTRY entry, const char* service,
          uint32_t serviceId) {
    if (SvcAllocateVirtualInstance(0, name, type, 0, entry, &instance) != 0) abort();
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, instance, &record) != 0) abort();
    SvcUpdateLoadState(record, SVC_LOAD_RUNNING);
    if (SvcRegisterService(record, service, serviceId, 1) != 0) abort();
  }
  ~StandIn() {
    SvcDeregisterService(record);
    SvcUpdateLoadState(record, SVC_LOAD_STOPPED);
    SvcPutPointer(HANDLE_TYPE_INSTANCE, instance, &record);
    SvcReleaseInstance(instance);
  }
};

// The library as an agent on a free port with both stand-ins, for the
// whole run, a session connection to it, and the files on its C:.
struct Agent {
  fs::path root;
  uint64_t conn = 0;
  std::unique_ptr<StandIn> ods;
  std::unique_ptr<StandIn> vam;
  std::vector<std::string> hostPaths;
  std::vector<TQ::YString> paths;
  std::vector<TQ::YString> hashes;

  Agent() {
    root = MakeBenchAgentRoot("restore_object_bench", {"ktwinsup.so"});
    const uint32_t port = StartBenchAgent(root, kFlags);
    ods = std::make_unique<StandIn>("bench object data stream", 0x9B, OdsEntry,
                                    "object data stream", ODS_SERVICE_ID);
    vam = std::make_unique<StandIn>("bench volume agent", 0x9A, VamEntry, "volume agent",
                                    VAM_SERVICE_ID);
    PrvSessionConfig()->capabilities = 0;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (SvcAllocateConnectionByString(target.c_str(), "Restore object bench", 0, &conn) != 0)
      abort();
  }
  ~Agent() {
    {
      std::lock_guard<std::mutex> held(agentState.lock);
      agentState.stopping = true;
      agentState.changed.notify_all();
    }
    SvcReleaseConnection(conn);
    vam.reset();
    ods.reset();
    hashes.clear();
    paths.clear();
    SvcDeinitialize(kFlags);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // At least count files of 1 MiB under C:\restore, each with its own bytes.
  void MakeFiles(size_t count) {
    fs::create_directories(root / "C" / "restore");
    std::vector<char> data(kFileSize);
    for (size_t i = hostPaths.size(); i < count; ++i) {
      for (uint32_t at = 0; at < kFileSize; ++at) data[at] = char(at * 31 + i * 7);
      char name[32];
      snprintf(name, sizeof name, "piece%05zu", i);
      hostPaths.push_back((root / "C" / "restore" / name).string());
      std::ofstream(hostPaths.back(), std::ios::binary).write(data.data(), data.size());
      paths.push_back(TQ::YString("C:\\restore\\") + name);
      hashes.push_back(TQ::YKtsHash::KtsHash(data.data(), kFileSize));
    }
  }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

// One restore of the first count files: Open to Close, then the replies.
void Restore(Agent& agent, VamTestJob& job, size_t count) {
  const DTB::YEntPath path(TQ::YString("%Network%\\H1\\C:"));
  ODS::YEntOdsVamRestoreObject object;
  object.Open(&job, path, "restore bench", "");
  const uint64_t size = uint64_t(count) * kFileSize;
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, size, 1, 0, nullptr);
  for (size_t i = 0; i < count; ++i) object.WriteDataPath(agent.hashes[i], agent.paths[i]);
  object.SignalDataEnd(true);
  object.Close(0);
  while (object.GetNextPiece()) {
  }
}

// The alternative: each file read with read(2) and sent on a plain
// loopback socket; the peer answers one byte once count files arrived.
struct RawCopy {
  int client = -1;
  size_t count;
  std::thread peer;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kFileSize);
  explicit RawCopy(size_t files) : count(files) {
    LoopbackPair pair;
    client = pair.client;
    const int server = pair.server;
    peer = std::thread([this, server] {
      std::vector<uint8_t> into(kFileSize);
      for (;;) {
        size_t got = 0;
        for (; got < count; ++got)
          if (!ReceiveAll(server, into.data(), kFileSize)) break;
        if (got < count) break;
        const uint8_t done = 1;
        if (send(server, &done, 1, MSG_NOSIGNAL) != 1) break;
      }
      close(server);
    });
  }
  ~RawCopy() {
    shutdown(client, SHUT_RDWR);
    close(client);
    peer.join();
  }
  void Copy(const std::vector<std::string>& files) {
    for (size_t i = 0; i < count; ++i) {
      const int fd = open(files[i].c_str(), O_RDONLY);
      if (fd < 0) abort();
      size_t got = 0;
      while (got < kFileSize) {
        const ssize_t r = read(fd, buffer.data() + got, kFileSize - got);
        if (r <= 0) abort();
        got += size_t(r);
      }
      close(fd);
      if (send(client, buffer.data(), kFileSize, MSG_NOSIGNAL) != ssize_t(kFileSize)) abort();
    }
    uint8_t done = 0;
    if (!ReceiveAll(client, &done, 1)) abort();
  }
};

double MegabytesPerSecond(size_t bytes, Clock::duration time) {
  const double seconds = std::chrono::duration<double>(time).count();
  return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

// Arg: MiB per restore.
void BM_RestoreVsRawSocket(benchmark::State& state) {
  Agent& agent = TheAgent();
  const size_t count = size_t(state.range(0));
  agent.MakeFiles(count);
  VamTestJob job{TQ::YConnection(agent.conn)};
  RawCopy raw(count);
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Restore(agent, job, count);
    const auto t1 = Clock::now();
    raw.Copy(agent.hostPaths);
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const size_t bytes = size_t(state.iterations()) * count * kFileSize;
  state.counters["restore_MB_per_s"] = MegabytesPerSecond(bytes, ours);
  state.counters["raw_MB_per_s"] = MegabytesPerSecond(bytes, theirs);
  state.counters["ratio"] = theirs.count() ? double(ours.count()) / double(theirs.count()) : 0;
  state.SetLabel("1 MiB file-held pieces vs read(2) and send");
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64);
  const char* full = std::getenv("KT_BENCH_FULL");
  if (full && full[0] == '1') b->Arg(1024);
}

}  // namespace

BENCHMARK(BM_RestoreVsRawSocket)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
