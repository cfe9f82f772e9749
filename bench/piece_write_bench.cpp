// The backup object's local writes of piece data against the shell's own
// tools: 1 GiB in 1 MiB data-data pieces pulled from the scripted volume
// agent and written with WritePieceData to a file each, in mode 0
// (buffered) and mode 2 (flushed before the close), against md5sum,
// sha1sum and cat > over a file of the same bytes, run in turn. Counters:
// MB/s of each; "ratio" = object time / tools' time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scripted_vam_agent.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "sup++/codec/y_kts_hash.h"

namespace {

namespace fs = std::filesystem;
using Object = ODS::YEntOdsVamBackupObject;

constexpr uint32_t kDataSize = 1 << 20;
constexpr uint32_t kPieceCount = 1024;  // 1 GiB of data
constexpr uint32_t kPieceSize = sizeof(_tagVAM_PIECE_DATA_DATA_HDR) + kDataSize;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kDataSize);
  for (uint32_t i = 0; i < kDataSize; ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 509);
  return data;
}

// A data-data piece of Data() with its hash text.
std::vector<uint8_t> DataDataPiece() {
  const std::vector<uint8_t> data = Data();
  std::vector<uint8_t> piece(kPieceSize);
  _tagVAM_PIECE_DATA_DATA_HDR header{};
  header.header.magic = VAM_PIECE_MAGIC;
  header.header.type = VAM_PIECE_TYPE_DATA_DATA;
  header.header.size = kPieceSize;
  header.cData = kDataSize;
  const TQ::YString hash = TQ::YKtsHash::KtsHash(data.data(), kDataSize);
  strncpy(header.dataHash, hash.c_str(), sizeof header.dataHash - 1);
  memcpy(piece.data(), &header, sizeof header);
  memcpy(piece.data() + sizeof header, data.data(), kDataSize);
  return piece;
}

struct Agent : ScriptedVamAgent {
  Agent() : ScriptedVamAgent("piece_write_bench", "Piece write bench") {
    out = fs::path(root) / "out";
    source = fs::path(root) / "source";
    piece = DataDataPiece();
    // The tools' input: the same 1 GiB.
    const std::vector<uint8_t> data = Data();
    std::ofstream file(source, std::ios::binary);
    for (uint32_t i = 0; i < kPieceCount; ++i)
      file.write(reinterpret_cast<const char*>(data.data()), kDataSize);
  }

  // One object's 1 GiB, every piece written to a file of its own.
  void WriteOneObject(Object::WRITE_MODE mode) {
    fs::create_directories(out);
    std::string folder = "Z:" + out.string();
    for (char& c : folder)
      if (c == '/') c = '\\';
    ScriptOpen();
    volumeAgent->RepeatPieces(piece, kPieceCount);
    Object object;
    object.Open(job.get(), ObjectPath(), AgentId(), TQ::YString("bench"), TQ::YString(""));
    uint32_t pieces = 0;
    while (object.GetNextPiece()) {
      const std::string path = folder + "\\p" + std::to_string(pieces++);
      object.WritePieceData(TQ::YString(path.c_str()), mode);
    }
    object.FlushPieceDataQueue();
    object.Close(0);
    if (pieces != kPieceCount) abort();
  }

  void Tools() {
    const std::string command = "md5sum '" + source.string() + "' >/dev/null && sha1sum '" +
                                source.string() + "' >/dev/null && cat '" + source.string() +
                                "' > '" + (fs::path(root) / "copy").string() + "'";
    if (system(command.c_str()) != 0) abort();
  }

  void Clean() {
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::remove(fs::path(root) / "copy", ignored);
  }

  fs::path out, source;
  std::vector<uint8_t> piece;
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

void BM_PieceWritesVsTools(benchmark::State& state) {
  Agent& agent = TheAgent();
  const auto mode = static_cast<Object::WRITE_MODE>(state.range(0));
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    agent.WriteOneObject(mode);
    const auto t1 = Clock::now();
    agent.Clean();
    const auto t2 = Clock::now();
    agent.Tools();
    const auto t3 = Clock::now();
    agent.Clean();
    ours += t1 - t0;
    theirs += t3 - t2;
  }
  const double megabytes = double(state.iterations()) * kPieceCount * kDataSize / 1e6;
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  const double theirsSeconds = std::chrono::duration<double>(theirs).count();
  state.counters["MB/s"] = megabytes / oursSeconds;
  state.counters["tools MB/s"] = megabytes / theirsSeconds;
  state.counters["ratio"] = oursSeconds / theirsSeconds;
  state.SetLabel(mode == Object::WRITE_MODE_FLUSH ? "mode 2 (flush) vs md5sum, sha1sum, cat >"
                                                  : "mode 0 (buffered) vs md5sum, sha1sum, cat >");
}
BENCHMARK(BM_PieceWritesVsTools)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
