// The header manager's cut and hash of file data against a plain read and
// digest of the same bytes: 1 GiB in 16 files of the machine's C: drive,
// each backed up as its metadata stream and its data stream through
// YHeaderManager (1 MiB data pieces, each hashed on its own and into the
// stream's hash, MD5 and SHA-1 on their worker threads) into a pieces
// manager that drops every piece; against read(2) of each file in 1 MiB
// blocks with EVP MD5 and SHA-1 of every block and of the whole file, one
// after another on one thread. Counters: MB/s of each; "ratio" = header
// manager time / read-and-digest time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/rate_counters.h"
#include "bench/vam_record.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_stream_info.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFileCount = 16;
constexpr uint32_t kFileSize = 64u << 20;  // 1 GiB in all
constexpr uint32_t kPartSize = 1 << 20;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

BenchLibrary& Library() {
  static BenchLibrary library(fs::temp_directory_path() / "kt_header_manager_bench", kFlags);
  return library;
}

fs::path HostFile(uint32_t i) {
  return fs::temp_directory_path() / "kt_header_manager_bench" / "C" / "hdr" /
         ("f" + std::to_string(i) + ".bin");
}

bool MakeFiles() {
  std::vector<char> block(kPartSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
  fs::create_directories(HostFile(0).parent_path());
  for (uint32_t f = 0; f < kFileCount; ++f) {
    std::ofstream out(HostFile(f), std::ios::binary | std::ios::trunc);
    for (uint32_t at = 0; at < kFileSize; at += kPartSize) {
      block[0] = char(f);
      block[1] = char(at >> 20);
      out.write(block.data(), block.size());
    }
    if (!out) return false;
  }
  return true;
}

using BenchObject = VamBenchObject;

// Takes every piece and keeps none.
class DroppingPieces : public YPiecesBackupManager {
 public:
  void AddPiece(YHeaderGroupContext*, const _tagVAM_PIECE_HDR* piece) override {
    if (piece->type == VAM_PIECE_TYPE_DATA_DATA &&
        piece->dataType == VAM_DATA_TYPE_WINDOWS_WIN32_STREAM)
      data += piece->size - VAM_PIECE_DATA_DATA_SIZE;
  }
  // Every file is new: the piece building is measured, not the index.
  uint32_t ProcessFile(const std::shared_ptr<YHeaderGroupContext>&, const YVamHeader& header,
                       uint64_t) override {
    CountNewFile(header.GetFileSize());
    return FILE_NEW;
  }
  uint64_t data = 0;  // bytes of the files' data streams
};

// Each file's metadata and data streams through the header manager.
void ThroughHeaderManager(YObjectContext& context, YJobContext& job) {
  YFileManager* files = context.m_fileManager.Get();
  auto stream =
      std::make_shared<YFileBackupContext>(0, files, &context, &files->GetDispatchQueue());
  auto descriptor = std::make_shared<TQ::YFileDescriptor>();
  for (uint32_t f = 0; f < kFileCount; ++f) {
    stream->StartGroup();
    stream->m_partSize = kPartSize;
    TQ::YBackupFile file;
    file.Open(1, "C:\\hdr\\f" + std::to_string(f) + ".bin", 0x10);
    context.m_headerManager.SignalFile(stream, descriptor, file, &job);
    while (std::shared_ptr<TQ::YStreamInfo> info = file.GetNextStream()) {
      if (info->GetId() != 1) continue;
      context.m_headerManager.SignalStreamBegin(stream, info);
      context.m_headerManager.SignalStreamData(stream, info);
      context.m_headerManager.SignalStreamEnd(stream, info, true);
    }
  }
}

// read(2) and EVP digests of every block and of each whole file.
uint64_t ReadAndDigest() {
  std::vector<unsigned char> block(kPartSize);
  EVP_MD_CTX* stream[2] = {EVP_MD_CTX_new(), EVP_MD_CTX_new()};
  EVP_MD_CTX* piece = EVP_MD_CTX_new();
  const EVP_MD* kinds[2] = {EVP_md5(), EVP_sha1()};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  uint64_t data = 0;
  for (uint32_t f = 0; f < kFileCount; ++f) {
    const int fd = open(HostFile(f).c_str(), O_RDONLY);
    if (fd < 0) break;
    for (int k = 0; k < 2; ++k) EVP_DigestInit_ex(stream[k], kinds[k], nullptr);
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0; data += uint64_t(n)) {
      for (int k = 0; k < 2; ++k) {
        EVP_DigestInit_ex(piece, kinds[k], nullptr);
        EVP_DigestUpdate(piece, block.data(), size_t(n));
        EVP_DigestFinal_ex(piece, digest, &size);
        EVP_DigestUpdate(stream[k], block.data(), size_t(n));
      }
    }
    for (int k = 0; k < 2; ++k) EVP_DigestFinal_ex(stream[k], digest, &size);
    close(fd);
  }
  EVP_MD_CTX_free(piece);
  for (EVP_MD_CTX* context : stream) EVP_MD_CTX_free(context);
  return data;
}

void BM_HeaderManagerVsReadAndDigest(benchmark::State& state) {
  if (!Library().ready() || !MakeFiles()) {
    state.SkipWithError("the library did not start or the files could not be made");
    return;
  }
  YVamManager manager;
  auto root = std::make_shared<BenchObject>(nullptr, VamBenchRecord("ROOT"));
  auto object = std::make_shared<BenchObject>(root, VamBenchRecord("Vol"));
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto context = std::make_shared<YObjectContext>(object, &job);
    auto* pieces = new DroppingPieces;
    context->m_piecesManager.Reset(pieces);
    VamBenchFileIndex(*context, fs::temp_directory_path() / "kt_header_manager_bench", "hdr");
    pieces->Initialize(context.get(), TQ::YGuid());
    context->m_headerManager.Initialize(context.get());
    const auto start = Clock::now();
    ThroughHeaderManager(*context, job);
    const auto middle = Clock::now();
    const uint64_t theirBytes = ReadAndDigest();
    const auto end = Clock::now();
    ours += middle - start;
    theirs += end - middle;
    const uint64_t all = uint64_t(kFileCount) * kFileSize;
    if (pieces->data != all || theirBytes != all) state.SkipWithError("data lost");
    context.reset();
  }
  root->Deinitialize();
  const double megabytes = double(state.iterations()) * kFileCount * kFileSize / 1e6;
  SetRateCounters(state, megabytes, ours, theirs, "read+EVP MB/s");
}

}  // namespace

BENCHMARK(BM_HeaderManagerVsReadAndDigest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
