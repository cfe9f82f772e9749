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

#include "bench/loopback_pair.h"
#include "bench/scripted_vam_agent.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataSize = 1 << 20;
constexpr uint32_t kPieceCount = 1024;  // 1 GiB of data
constexpr uint32_t kPieceSize = sizeof(_tagVAM_PIECE_DATA_DATA_HDR) + kDataSize;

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

// The scripted agent, for the whole run.
struct Agent : ScriptedVamAgent {
  Agent() : ScriptedVamAgent("vam_backup_bench", "Vam backup bench") {}

  // One object's 1 GiB: opened with the agent's id so that the getter
  // pulls at once, every piece read and answered, then closed.
  void BackUpOneObject() {
    ScriptOpen();
    volumeAgent->RepeatPieces(DataDataPiece(), kPieceCount);
    ODS::YEntOdsVamBackupObject object;
    object.Open(job.get(), ObjectPath(), AgentId(), TQ::YString("bench"), TQ::YString(""));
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
