// The backup object's piece flow against a raw TCP copy: 1 GiB in 1 MiB
// data-data pieces pulled with GET_PIECES from the scripted volume agent
// over a loopback session to the library's own listener, each piece's
// data touched and answered with a database id, and the headers returned
// with SEND_PIECES; against a plain loopback socket whose peer thread
// streams the same bytes. Checksums and compression off. Counters: MB/s
// and pieces/s of each; "ratio" = object time / raw socket time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_agent.h"
#include "bench/loopback_pair.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "ods++/test/support/scripted_volume_agent.h"
#include "ods++/test/support/vam_test_job.h"
#include "ods/test/support/scripted_ods.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataSize = 1 << 20;
constexpr uint32_t kPieceCount = 1024;  // 1 GiB of data
constexpr uint32_t kPieceSize = sizeof(_tagVAM_PIECE_DATA_DATA_HDR) + kDataSize;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_CONSOLE_HANDLED;
const TQ::YGuid kAgentId(0x1001, 7, 8, 9);

std::vector<uint8_t> DataDataPiece() {
  std::vector<uint8_t> piece(kPieceSize, 'd');
  _tagVAM_PIECE_DATA_DATA_HDR header{};
  header.header.magic = VAM_PIECE_MAGIC;
  header.header.type = VAM_PIECE_TYPE_DATA_DATA;
  header.header.size = kPieceSize;
  header.cData = kDataSize;
  memcpy(piece.data(), &header, sizeof header);
  return piece;
}

// The library as an agent on a free port with the scripted volume agent
// and object data stream service, a session connection to it and a job
// on that connection, for the whole run.
struct Agent {
  fs::path root;
  uint64_t conn = 0;
  std::unique_ptr<ScriptedVolumeAgent> volumeAgent;
  std::unique_ptr<ScriptedOds> ods;
  std::unique_ptr<VamTestJob> job;
  Agent() {
    root = MakeBenchAgentRoot("vam_backup_bench", {"ktwinsup.so"});
    const uint32_t port = StartBenchAgent(root, kFlags);
    ScriptedVolumeAgent::AllocateInstance();
    ScriptedOds::AllocateInstance();
    volumeAgent = std::make_unique<ScriptedVolumeAgent>();
    ods = std::make_unique<ScriptedOds>();
    PrvSessionConfig()->capabilities = 0;
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (SvcAllocateConnectionByString(target.c_str(), "Vam backup bench", 0, &conn) != 0) abort();
    job = std::make_unique<VamTestJob>(TQ::YConnection(conn));
  }
  ~Agent() {
    job.reset();
    SvcReleaseConnection(conn);
    ods.reset();
    volumeAgent.reset();
    ScriptedOds::ReleaseInstance();
    ScriptedVolumeAgent::ReleaseInstance();
    SvcDeinitialize(kFlags);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // One object's 1 GiB: opened with the agent's id so that the getter
  // pulls at once, every piece read and answered, then closed.
  void BackUpOneObject() {
    volumeAgent->Clear();
    std::vector<uint8_t> open = BytesOf(ScriptedVolumeAgent::kObjectHandle);
    const _tagGuid id = kAgentId;
    const std::vector<uint8_t> idBytes = BytesOf(id);
    open.insert(open.end(), idBytes.begin(), idBytes.end());
    volumeAgent->Script(VAMCMD_BACKUP_OBJECT_OPEN, {0, open, -1});
    volumeAgent->RepeatPieces(DataDataPiece(), kPieceCount);
    ODS::YEntOdsVamBackupObject object;
    const DTB::YEntPath path(TQ::YString("%Network%\\H1\\C:"));
    object.Open(job.get(), path, kAgentId, TQ::YString("bench"), TQ::YString(""));
    uint32_t pieces = 0;
    while (object.GetNextPiece()) {
      benchmark::DoNotOptimize(object.GetDataData_Data()[object.GetDataData_Size() - 1]);
      object.SetPieceDatabaseId(++pieces);
    }
    object.Close(0);
    if (pieces != kPieceCount) abort();
  }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

// The alternative: the same pieces streamed over a plain loopback socket.
void RawCopy() {
  LoopbackPair pair;
  const int server = pair.server;
  std::thread peer([server] {
    const std::vector<uint8_t> piece = DataDataPiece();
    for (uint32_t i = 0; i < kPieceCount; ++i)
      if (send(server, piece.data(), piece.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(piece.size()))
        break;
    close(server);
  });
  std::vector<uint8_t> piece(kPieceSize);
  for (uint32_t i = 0; i < kPieceCount; ++i)
    if (!ReceiveAll(pair.client, piece.data(), piece.size())) abort();
  benchmark::DoNotOptimize(piece.data());
  close(pair.client);
  peer.join();
}

void BM_BackupPiecesVsRawSocket(benchmark::State& state) {
  Agent& agent = TheAgent();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    agent.BackUpOneObject();
    const auto t1 = Clock::now();
    RawCopy();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double megabytes = double(state.iterations()) * kPieceCount * kDataSize / 1e6;
  const double pieces = double(state.iterations()) * kPieceCount;
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  const double theirsSeconds = std::chrono::duration<double>(theirs).count();
  state.counters["MB/s"] = megabytes / oursSeconds;
  state.counters["pieces/s"] = pieces / oursSeconds;
  state.counters["raw MB/s"] = megabytes / theirsSeconds;
  state.counters["raw pieces/s"] = pieces / theirsSeconds;
  state.counters["ratio"] = oursSeconds / theirsSeconds;
  state.SetLabel("backup object piece flow vs raw loopback copy");
}
BENCHMARK(BM_BackupPiecesVsRawSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
