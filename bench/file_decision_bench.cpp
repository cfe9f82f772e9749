// The pieces backup manager's file decision (YPiecesBackupManager::
// ProcessFile) over 1,000,000 unchanged files whose records the file index
// holds, against a bare SQLite loop on the same connection: one cached
// SELECT of the path from file_info and one cached INSERT OR REPLACE into
// the memory table per file.
// Counter: "ratio" = decision time / bare loop time (the header of each
// file is built outside both timings).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/vam_record.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/header/y_header_group_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures what the backup manager's check of an unchanged file costs beyond the SQL it takes at
// the least. The benchmark sets up an object, its context and a file index, fills file_info with
// one record per path, and then passes over the paths twice. The first pass calls ProcessFile, the
// second runs a plain select and replace on the same connection. Both use headers from
// BuildHeader, and the records are derived from the same headers, so the files count as unchanged.
// A pass that misses a file ends the run with an error.
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
constexpr int kFiles = 1000000;

fs::path Machine() { return fs::temp_directory_path() / "kt_file_decision_bench"; }

// The library starts at the first call and stays up until the program ends.
BenchLibrary& Library() {
  static BenchLibrary library(Machine(), kFlags);
  return library;
}

// The index with its handle, for the bare loop on the same connection.
class BenchIndex : public YVamDatabase {
 public:
  using YVamDatabase::YVamDatabase;
  sqlite3* Handle() { return GetConnection().GetHandle(); }
};

// Spreads the files over 1000 folders of 1000 files each: 123456 becomes
// C:\data\folder456\file123456. The same number always gives the same path, which lets the fill
// and both passes agree.
std::string Path(int i) {
  return "C:\\data\\folder" + std::to_string(i % 1000) + "\\file" + std::to_string(i);
}

// The Windows metadata header of one path, as the header manager builds it.
void BuildHeader(YVamHeader& header, const std::string& path) {
  // 136 fixed bytes, two bytes for each character of the path and its closing star, then 8 more. A
  // path of 21 characters gives 136 + 44 + 8 = 188.
  const uint32_t length = static_cast<uint32_t>(136 + 2 * (path.size() + 1) + 4 + 4);
  std::vector<uint8_t> bytes(length, 0);
  const uint32_t words[] = {VAM_FILE_METADATA_SIGNATURE_WINDOWS, VAM_FILE_METADATA_MARKER_WINDOWS};
  std::memcpy(&bytes[0], words, sizeof words);
  std::memcpy(&bytes[16], &length, sizeof length);
  const uint64_t size = 4096;
  std::memcpy(&bytes[20], &size, sizeof size);
  const uint32_t count = 1;
  std::memcpy(&bytes[132], &count, sizeof count);
  size_t at = 136;
  // Each character takes two bytes and the second stays zero, which is UTF-16 little endian for
  // the ASCII paths used here.
  for (char c : path + "*") {
    bytes[at] = static_cast<uint8_t>(c);
    at += 2;
  }
  // Skips four zero bytes. For the 188-byte header the text ends at 180, and the two line feeds
  // land at 184 and 186, inside the last four bytes.
  at += 4;
  bytes[at] = '\n';
  bytes[at + 2] = '\n';
  header.CopyAndResize(bytes.data(), length);
}

void BM_ProcessFileVsCachedSelectAndReplace(benchmark::State& state) {
  if (!Library().ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  YVamManager manager;
  auto root = std::make_shared<VamBenchObject>(nullptr, VamBenchRecord("ROOT"));
  auto record = VamBenchRecord("Vol");
  record->m_objectFlags = 0x20;  // unchanged files are skipped
  auto object = std::make_shared<VamBenchObject>(root, record);
  YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = std::make_shared<YObjectContext>(object, &job);
  job.StoreObjectContext(context);
  VamBenchFileIndex(*context, Machine(), "decide");
  context->m_fileIndex.reset();  // the file is held exclusively
  // The context and this function share the one index object, so ProcessFile and the bare loop
  // work on the same connection and the same memory table.
  auto index = std::make_shared<BenchIndex>("decide", [](const TQ::YString&) {});
  context->m_fileIndex = index;
  context->m_headerManager.Initialize(context.get());
  auto* pieces = context->m_piecesManager.Cast<YPiecesBackupManager>();
  pieces->Initialize(context.get(), TQ::YGuid());
  YVamHeader header;
  {
    // One transaction for the million inserts; without it SQLite would commit after each row.
    sqlite3_exec(index->Handle(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    bool filled =
        sqlite3_prepare_v2(index->Handle(), "INSERT INTO file_info VALUES (?, 1, 7, ?, 9, ?)", -1,
                           &insert, nullptr) == SQLITE_OK;
    for (int i = 0; filled && i < kFiles; ++i) {
      const std::string path = Path(i);
      BuildHeader(header, path);
      // The size and hash come from the same header that the timed pass will present, and
      // ProcessFile has to find them equal to return 0 for the file.
      const YVamDatabase::YFileRecord built = YPiecesBackupManager::BuildFileRecord(1, 7, header);
      sqlite3_bind_text(insert, 1, path.c_str(), int(path.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, int64_t(built.metadataSize));
      sqlite3_bind_text(insert, 3, built.metadataHash.c_str(), int(built.metadataHash.size()),
                        SQLITE_TRANSIENT);
      filled = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // COMMIT runs even when an insert failed, so the transaction does not stay open; filled still
    // keeps the earlier failure.
    filled =
        sqlite3_exec(index->Handle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && filled;
    if (!filled) {
      state.SkipWithError("the index was not filled");
      return;
    }
  }
  auto group = std::make_shared<YHeaderGroupContext>(context.get());
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    // Empties the memory table, so that this pass adds new rows and does not replace old ones. The
    // same is done before the bare loop to give it an equal start.
    sqlite3_exec(index->Handle(), "DELETE FROM temp_file_info", nullptr, nullptr, nullptr);
    bool unchanged = true;
    for (int i = 0; i < kFiles; ++i) {
      BuildHeader(header, Path(i));
      const auto start = Clock::now();
      // The call stands before the && so that it is made for every file, even after one was not
      // reported as unchanged.
      unchanged = pieces->ProcessFile(group, header, 8) == 0 && unchanged;
      ours += Clock::now() - start;
    }
    if (!unchanged) {
      state.SkipWithError("a file was not found unchanged");
      break;
    }
    sqlite3_exec(index->Handle(), "DELETE FROM temp_file_info", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* replace = nullptr;
    sqlite3_prepare_v2(index->Handle(), "SELECT * FROM file_info WHERE path = ?;", -1, &select,
                       nullptr);
    sqlite3_prepare_v2(index->Handle(),
                       "INSERT OR REPLACE INTO temp_file_info VALUES (?, ?, ?, ?, ?, ?);", -1,
                       &replace, nullptr);
    int found = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = Path(i);
      // The statements below do not read this header. It is built so that both passes do the same
      // untimed work between two measured steps.
      BuildHeader(header, path);
      const auto start = Clock::now();
      // The path is not copied; it lives until the end of this round, and the next round binds a
      // new one before the statement is stepped again.
      sqlite3_bind_text(select, 1, path.c_str(), int(path.size()), SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) {
        ++found;
        sqlite3_bind_text(replace, 1, path.c_str(), int(path.size()), SQLITE_STATIC);
        sqlite3_bind_int64(replace, 2, 2);
        sqlite3_bind_int64(replace, 3, 8);
        // Result columns count from 0 and parameters from 1, so columns 3, 4 and 5 fill parameters
        // 4, 5 and 6. The second and third values are new, and the rest is carried over from the
        // stored record.
        sqlite3_bind_int64(replace, 4, sqlite3_column_int64(select, 3));
        sqlite3_bind_int64(replace, 5, sqlite3_column_int64(select, 4));
        sqlite3_bind_text(replace, 6, reinterpret_cast<const char*>(sqlite3_column_text(select, 5)),
                          -1, SQLITE_TRANSIENT);
        sqlite3_step(replace);
        sqlite3_reset(replace);
      }
      // Comes after the replace because the reset ends the row whose columns were just read.
      sqlite3_reset(select);
      theirs += Clock::now() - start;
    }
    // Both statements are finalized in each iteration, before the connection can be closed further
    // down.
    sqlite3_finalize(select);
    sqlite3_finalize(replace);
    if (found != kFiles) {
      state.SkipWithError("the bare loop did not find every file");
      break;
    }
  }
  // The group was built on the context and is dropped first. The index has two owners, the context
  // and the local pointer, and both must let go before it is destroyed.
  group.reset();
  context->m_fileIndex.reset();
  index.reset();
  job.RemoveObjectContext(object);
  root->Deinitialize();
  // Ratio of the summed times; above 1 the decision takes longer than the bare loop. Both sums
  // cover the same number of files, so no division per file is needed.
  state.counters["ratio"] = double(ours.count()) / double(theirs.count());
}

}  // namespace

BENCHMARK(BM_ProcessFileVsCachedSelectAndReplace)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
