// The object's file index against plain SQLite on the same connection or
// file settings:
// - the removed-file scan (YVamDatabaseProcedures::ProcessRemovedFiles,
//   with an object that reports nothing) over 1,000,000 rows, against one
//   sqlite3_step loop over the same SELECT reading the six columns;
// - 100,000 YVamDatabase::Add and a Sync, against 100,000 raw prepared
//   INSERTs into a table of the same shape in one transaction.
// Counters: "ratio" = file index time / plain SQLite time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_library.h"
#include "bench/vam_record.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/database/y_vam_database.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup/config/path_map.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both benchmarks run on one library whose root lies in the temp folder; each calls Ready first,
// which also maps the database folder. A pass does the file index's work and then the plain SQLite
// work, with three clock readings around them, and adds the two spans to ours and theirs. The
// ratio comes from these totals, not from an average of ratios per pass. The scan fills its index
// once and reads it again on each pass, while the insert benchmark starts each pass from deleted
// files.
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
constexpr int kScanRows = 1000000;
constexpr int kAddRows = 100000;

BenchLibrary& Library() {
  // Constructed on the first call only, so both benchmarks share one started library.
  static BenchLibrary library(fs::temp_directory_path() / "kt_file_index_bench", kFlags);
  return library;
}

// Host side of C:\db as set in Ready. It has to keep the same root as Library(), because stale
// files are deleted and raw.db is opened through this host path.
fs::path DatabaseFolder() { return fs::temp_directory_path() / "kt_file_index_bench" / "C" / "db"; }

class BenchObject : public VamBenchObject {
 public:
  using VamBenchObject::VamBenchObject;
  // Called for rows the scan finds to be removed. The plain loop that follows still has to read
  // all 1,000,000 rows, and its row check ends the benchmark if some are gone.
  bool ReportRemovedFile(const Context&, const YVamDatabase::YFileRecord&, RemoveReason) override {
    return false;
  }
};

// The index with its handle, for the plain loop on the same connection.
class BenchIndex : public YVamDatabase {
 public:
  using YVamDatabase::YVamDatabase;
  sqlite3* Handle() { return GetConnection().GetHandle(); }
};

bool Ready(benchmark::State& state) {
  if (!Library().ready()) {
    state.SkipWithError("the library did not start");
    return false;
  }
  fs::create_directories(DatabaseFolder());
  // Has to come before a YVamDatabase is made: the index gets only a bare name such as "scan", and
  // its file is expected in this folder.
  SvcSetPathMap(PATHDATABASE, "C:\\db");
  return true;
}

std::string Path(int i) {
  // For i = 1234 this gives C:\data\folder234\file1234. The full number at the end keeps each path
  // different, which the unique path column requires.
  return "C:\\data\\folder" + std::to_string(i % 1000) + "\\file" + std::to_string(i);
}

void BM_ProcessRemovedFilesVsStepLoop(benchmark::State& state) {
  if (!Ready(state)) return;
  // A scan.db left by an earlier run would already hold the same paths, and the inserts below
  // would then fail on them.
  fs::remove(DatabaseFolder() / "scan.db");
  YVamManager manager;
  auto root = std::make_shared<BenchObject>(nullptr, VamBenchRecord("ROOT"));
  auto object = std::make_shared<BenchObject>(root, VamBenchRecord("Vol"));
  YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = std::make_shared<YObjectContext>(object, &job);
  job.StoreObjectContext(context);
  auto index = std::make_shared<BenchIndex>("scan", [](const TQ::YString&) {});
  context->m_fileIndex = index;
  {
    // One transaction around the fill; without it SQLite would commit each of the million inserts
    // separately.
    sqlite3_exec(index->Handle(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // Only the path varies. The second column, the session time, is 1 in each row, which is what
    // makes the scan for "not 2" match the whole table.
    bool filled = sqlite3_prepare_v2(index->Handle(),
                                     "INSERT INTO file_info VALUES (?, 1, 7, 300, 9, 'hash')", -1,
                                     &insert, nullptr) == SQLITE_OK;
    for (int i = 0; filled && i < kScanRows; ++i) {
      const std::string path = Path(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy, since path is destroyed at the end of
      // each turn. The reset below is needed before the statement can be bound and run again.
      sqlite3_bind_text(insert, 1, path.c_str(), int(path.size()), SQLITE_TRANSIENT);
      filled = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The COMMIT stands left of && so that it runs even after a failed insert and does not leave
    // the transaction open.
    filled =
        sqlite3_exec(index->Handle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && filled;
    if (!filled) {
      state.SkipWithError("the index was not filled");
      return;
    }
  }
  Clock::duration ours{}, theirs{};
  uint64_t checksum = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    YVamDatabaseProcedures::ProcessRemovedFiles(context.get(), 2);
    const auto middle = Clock::now();
    sqlite3_stmt* select = nullptr;
    // Preparing and finalizing the statement fall inside the timed span, so the plain side pays
    // for them on each pass.
    sqlite3_prepare_v2(index->Handle(), "SELECT * FROM file_info WHERE backupSessionTime != ?;", -1,
                       &select, nullptr);
    sqlite3_bind_int64(select, 1, 2);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      ++rows;
      // Both text columns are copied into strings and the numbers are summed, so the loop does
      // real work per row. The checksum is handed to DoNotOptimize at the end to keep the compiler
      // from dropping that work.
      std::string path(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
      checksum += path.size() + uint64_t(sqlite3_column_int64(select, 1)) +
                  uint64_t(sqlite3_column_int64(select, 2)) +
                  uint64_t(sqlite3_column_int64(select, 3)) +
                  uint64_t(sqlite3_column_int64(select, 4));
      std::string hash(reinterpret_cast<const char*>(sqlite3_column_text(select, 5)));
      checksum += hash.size();
    }
    sqlite3_finalize(select);
    const auto end = Clock::now();
    // Checked after the clock has stopped. A short read ends the loop before its times are added
    // to the totals.
    if (rows != kScanRows) {
      state.SkipWithError("the plain loop did not read every row");
      break;
    }
    ours += middle - start;
    theirs += end - middle;
  }
  benchmark::DoNotOptimize(checksum);
  // The context and the local pointer share the index, so both let go of it before the context
  // leaves the job and the object tree is deinitialized.
  context->m_fileIndex.reset();
  index.reset();
  job.RemoveObjectContext(object);
  root->Deinitialize();
  state.counters["ratio"] = double(ours.count()) / double(theirs.count());
}

void BM_AddAndSyncVsRawInserts(benchmark::State& state) {
  if (!Ready(state)) return;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    // Both files go before the clock starts. With an old raw.db the CREATE TABLE would fail, and
    // the BEGIN after it in the same string would not run.
    fs::remove(DatabaseFolder() / "add.db");
    fs::remove(DatabaseFolder() / "raw.db");
    YVamDatabase::YFileRecord record;
    record.backupSessionTime = 1;
    record.sequenceId = 7;
    record.metadataSize = 300;
    record.databaseId = 9;
    record.metadataHash = "hash";
    const auto start = Clock::now();
    {
      // The inner block destroys the index before the middle clock reading, so opening and closing
      // count as well as the adds. The raw side likewise includes its open, table creation and
      // close.
      YVamDatabase index("add", [](const TQ::YString&) {});
      for (int i = 0; i < kAddRows; ++i) {
        record.path = Path(i).c_str();
        index.Add(record);
      }
      index.Sync();
    }
    const auto middle = Clock::now();
    {
      sqlite3* db = nullptr;
      sqlite3_open((DatabaseFolder() / "raw.db").c_str(), &db);
      // No waiting for the disk, no rollback journal and one exclusive lock. The closing BEGIN
      // puts all the inserts that follow into a single transaction, ended by the COMMIT below.
      sqlite3_exec(db,
                   "PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; PRAGMA locking_mode = "
                   "EXCLUSIVE; CREATE TABLE file_info(path varchar NOT NULL UNIQUE, "
                   "backupSessionTime uint64 NOT NULL, sequenceId uint64 NOT NULL, metadataSize "
                   "uint64 NOT NULL, databaseId uint64 NOT NULL, metadataHash varchar NOT NULL, "
                   "PRIMARY KEY(path)); BEGIN",
                   nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO file_info VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                         nullptr);
      for (int i = 0; i < kAddRows; ++i) {
        const std::string path = Path(i);
        sqlite3_bind_text(insert, 1, path.c_str(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, 1);
        sqlite3_bind_int64(insert, 3, 7);
        sqlite3_bind_int64(insert, 4, 300);
        sqlite3_bind_int64(insert, 5, 9);
        // SQLITE_STATIC avoids a copy, which is allowed because the literal outlives the
        // statement; the path above is a local and needs the copy.
        sqlite3_bind_text(insert, 6, "hash", 4, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    const auto end = Clock::now();
    ours += middle - start;
    theirs += end - middle;
  }
  state.counters["ratio"] = double(ours.count()) / double(theirs.count());
}

}  // namespace

// With a fixed count the framework does not call the function repeatedly to find a suitable one;
// each such call would fill a million rows again.
BENCHMARK(BM_ProcessRemovedFilesVsStepLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AddAndSyncVsRawInserts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
