// An object's piece stream through its pieces manager against a raw TCP
// copy: 1 GiB in 1 MiB data pieces, each announced by its content-hash
// piece, added by a producer thread into the backup pieces manager's store
// and pulled with GET_PIECES (in process, on an in-process connection) by
// the test peer's reader, which answers every content-hash piece with
// SEND_PIECES so that its data piece may follow; against a plain loopback
// socket whose peer thread streams the same bytes. Counters: MB/s of each;
// "ratio" = pieces time / raw socket time.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_library.h"
#include "bench/loopback_pair.h"
#include "bench/rate_counters.h"
#include "bench/vam_record.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "peer/peer_vam.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDataSize = 1 << 20;
constexpr uint32_t kPieceCount = 1024;  // 1 GiB of data
constexpr uint32_t kDataPieceSize = VAM_PIECE_DATA_DATA_SIZE + kDataSize;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
const char kOptions[] = "<Options><Option Type=\"Pieces\" EntryCount=\"100\"/></Options>";

BenchLibrary& Library() {
  static BenchLibrary library(fs::temp_directory_path() / "kt_pieces_store_bench", kFlags);
  return library;
}

using BenchObject = VamBenchObject;

void SetPiece(_tagVAM_PIECE_HDR* header, uint32_t type, uint32_t size, uint64_t sequence) {
  header->magic = VAM_PIECE_MAGIC;
  header->type = type;
  header->size = size;
  header->groupId = 1;
  header->subGroupId = 1;
  header->association = VAM_PIECE_NO_ASSOCIATION;
  header->sequenceId = sequence;
  header->dataType = VAM_DATA_TYPE_WINDOWS_WIN32_STREAM;
  header->streamType = 1;
}

// The producer: each data piece after its content-hash piece, as the
// header managers hand them over.
void Produce(YPiecesManager* pieces) {
  std::vector<uint8_t> data(kDataPieceSize, 'd');
  _tagVAM_PIECE_DATA_HASH_HDR hash{};
  auto* piece = reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(data.data());
  for (uint64_t i = 0; i < kPieceCount; ++i) {
    const uint64_t sequence = 2 + 2 * i;
    SetPiece(&hash.header, VAM_PIECE_TYPE_DATA_HASH, VAM_PIECE_DATA_HASH_SIZE, sequence - 1);
    hash.header.association = sequence;
    hash.cData = kDataSize;
    std::snprintf(hash.dataHash, sizeof hash.dataHash, "%072llu",
                  static_cast<unsigned long long>(sequence));
    SetPiece(&piece->header, VAM_PIECE_TYPE_DATA_DATA, kDataPieceSize, sequence);
    piece->cData = kDataSize;
    std::memcpy(piece->dataHash, hash.dataHash, sizeof hash.dataHash);
    pieces->AddPiece(nullptr, &hash.header);
    pieces->AddPiece(nullptr, &piece->header);
  }
}

// GET_PIECES until every data piece came, each reply read and answered.
// The data bytes received.
uint64_t Pull(YPiecesManager* pieces, uint64_t conn) {
  uint64_t bytes = 0;
  uint32_t received = 0;
  std::vector<uint8_t> reply;
  while (received < kPieceCount) {
    _tagSYSCMD_HDR* packet = nullptr;
    if (SvcAllocateCommand(conn, VAM_SERVICE_ID, VAMCMD_GET_PIECES, 56, &packet) != 0) abort();
    TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES> get{TQ::YConnection(conn)};
    pieces->GetPieces(get);
    SvcGetConnectionBuffer(conn, nullptr, &packet);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(packet);
    reply.assign(at, at + packet->commandLength);
    SvcReleaseCommand(conn);
    for (size_t offset = 48; offset + sizeof(_tagVAM_PIECE_HDR) <= reply.size();) {
      _tagVAM_PIECE_HDR header;
      std::memcpy(&header, &reply[offset], sizeof header);
      if (header.type == VAM_PIECE_TYPE_DATA_DATA) {
        ++received;
        bytes += header.size - VAM_PIECE_DATA_DATA_SIZE;
      }
      offset += header.size;
    }
    std::vector<uint8_t> answers(8);
    if (!PeerVamReadPieces(reply, false, false, &answers)) abort();
    if (answers.size() == 8) continue;
    if (SvcAllocateCommand(conn, VAM_SERVICE_ID, VAMCMD_SEND_PIECES,
                           static_cast<uint32_t>(48 + answers.size()), &packet) != 0)
      abort();
    std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, answers.data(), answers.size());
    TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES> send{TQ::YConnection(conn)};
    pieces->SendPieces(send);
    SvcReleaseCommand(conn);
  }
  return bytes;
}

void RawCopy() {
  LoopbackPair pair;
  const int server = pair.server;
  std::thread peer([server] {
    const std::vector<uint8_t> piece(VAM_PIECE_DATA_HASH_SIZE + kDataPieceSize, 'd');
    for (uint32_t i = 0; i < kPieceCount; ++i)
      if (send(server, piece.data(), piece.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(piece.size()))
        break;
    close(server);
  });
  std::vector<uint8_t> piece(VAM_PIECE_DATA_HASH_SIZE + kDataPieceSize);
  for (uint32_t i = 0; i < kPieceCount; ++i)
    if (!ReceiveAll(pair.client, piece.data(), piece.size())) abort();
  peer.join();
  close(pair.client);
}

void BM_PiecesStoreVsRawSocket(benchmark::State& state) {
  if (!Library().ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  YVamManager manager;
  auto root = std::make_shared<BenchObject>(nullptr, VamBenchRecord("ROOT"));
  auto object = std::make_shared<BenchObject>(root, VamBenchRecord("Vol"));
  YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  uint64_t conn = 0;
  if (SvcAllocateLocalInstanceConnection(&conn) != 0) {
    state.SkipWithError("no in-process connection");
    return;
  }
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    // The context's pieces manager takes a second for its session time.
    auto context = std::make_shared<YObjectContext>(object, &job);
    context->m_optionsXml.Parse(kOptions);
    auto* pieces = context->m_piecesManager.Cast<YPiecesBackupManager>();
    VamBenchFileIndex(*context, fs::temp_directory_path() / "kt_pieces_store_bench", "store");
    pieces->Initialize(context.get(), TQ::YGuid());
    const auto start = Clock::now();
    std::thread producer(Produce, pieces);
    const uint64_t bytes = Pull(pieces, conn);
    producer.join();
    const auto middle = Clock::now();
    RawCopy();
    const auto end = Clock::now();
    ours += middle - start;
    theirs += end - middle;
    if (bytes != uint64_t(kPieceCount) * kDataSize) state.SkipWithError("data lost");
    context.reset();
  }
  SvcReleaseConnection(conn);
  root->Deinitialize();
  const double megabytes = double(state.iterations()) * kPieceCount * kDataSize / 1e6;
  SetRateCounters(state, megabytes, ours, theirs, "raw MB/s");
}

}  // namespace

BENCHMARK(BM_PiecesStoreVsRawSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
