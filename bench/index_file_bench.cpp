// The index file against an SQLite table with an index on its key and
// against LevelDB: a million 16-byte keys inserted in random order, looked
// up in another random order, and scanned in key order. The index file runs
// with the catalog's name-index cache (256 KiB, 128 pages); SQLite and
// LevelDB with their defaults, all inserts of SQLite in one transaction.
// Counters: nanoseconds per key of each, and "<phase>_vs_<other>" = index
// file time / other time (below 1 is faster).
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/file/index_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the same insert, lookup and scan phases on three storage engines and reports the time per
// key. The benchmark prepares two random orders of one key set, and a new Scratch supplies the
// directory and the library state for each iteration. Each Run function fills a Times and returns
// false when a phase it checks goes wrong. The index file finds its directory through the path map
// that Scratch sets, so a Scratch must be alive while RunIndexFile runs.
constexpr uint32_t kCacheKiB = 256;

// The index file's callback for its keys; the operation decides what the arguments mean. For a
// length request, argument 1 receives the size including the terminator, 17 for the keys used
// here. Otherwise argument 1 is the second key and argument 2 receives the order, reduced to -1, 0
// or 1 because strcmp promises only the sign.
uint32_t TextKeys(uint32_t operation, _tagVariant* arguments) {
  const char* a = static_cast<const char*>(arguments[0].value.ptr);
  if (operation == SYSIDX_LENGTH) {
    *static_cast<uint32_t*>(arguments[1].value.ptr) = static_cast<uint32_t>(strlen(a) + 1);
    return 0;
  }
  int order = strcmp(a, static_cast<const char*>(arguments[1].value.ptr));
  *static_cast<int32_t*>(arguments[2].value.ptr) = order < 0 ? -1 : order > 0 ? 1 : 0;
  return 0;
}

struct Key {
  char text[17];
};

// Zero padding makes text order equal numeric order: 42 becomes k000000000000042, which sorts
// before the key of 100. The letter and 15 digits fill 16 bytes, and the terminator takes the
// 17th.
Key MakeKey(uint32_t n) {
  Key key;
  snprintf(key.text, sizeof(key.text), "k%015u", n);
  return key;
}

// Seconds-per-phase of one engine.
struct Times {
  double insert = 0, lookup = 0, scan = 0;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A temporary machine whose C:\db holds every engine's files.
class Scratch {
 public:
  Scratch() {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kt_index_bench_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ + "/C/db");
    // The variable has to be set before ReloadMachine, which is called to take up the new root.
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
    PrvInitMemoryList();
    PrvInitHandleTables();
    SvcSetPathMap(PATHDATABASE, "C:\\db");
  }
  ~Scratch() {
    // Undoes the setup in reverse: the path map goes first and the memory list last.
    PrvReleasePathMap();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
    unsetenv("KT_MACHINE");
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Gives SQLite and LevelDB paths directly under the root, beside the C folder; removing the root
  // deletes them too.
  std::string Path(const char* leaf) const { return root_ + "/" + leaf; }

 private:
  std::string root_;
};

bool RunIndexFile(const std::vector<uint32_t>& inserts, const std::vector<uint32_t>& lookups,
                  Times* times) {
  uint64_t index = 0;
  if (SvcOpenIndexFile(PATHDATABASE, "bench", "Bench", 0x023, kCacheKiB, TextKeys, &index) != 0)
    return false;
  Clock::time_point start = Clock::now();
  for (uint32_t n : inserts) {
    Key key = MakeKey(n);
    uint32_t value = n;
    if (SvcAddKey(index, key.text, &value) != 0) return false;
  }
  SvcCloseIndexFile(index);  // the close writes the cache back: timed with the inserts
  times->insert = Since(start);
  // The lookups run on a newly opened index, not on the handle that did the inserts.
  if (SvcOpenIndexFile(PATHDATABASE, "bench", "Bench", 0x023, kCacheKiB, TextKeys, &index) != 0)
    return false;
  start = Clock::now();
  for (uint32_t n : lookups) {
    Key key = MakeKey(n);
    uint32_t value = 0;
    // Each key was stored with its own number as value, so a lookup that finds the wrong record
    // fails too.
    if (SvcFindKey(index, key.text, &value) != 0 || value != n) return false;
  }
  times->lookup = Since(start);
  uint64_t cursor = 0;
  SvcAllocateIndexCursor(index, &cursor);
  start = Clock::now();
  Key key;
  uint32_t value = 0, count = 0;
  // Any nonzero status ends the loop, whether it is the end or an error; the count compared at the
  // return tells a full scan from a short one.
  for (uint32_t status = SvcFindFirstIndexKey(cursor, key.text, &value); status == 0;
       status = SvcFindNextIndexKey(cursor, key.text, &value))
    ++count;
  times->scan = Since(start);
  // The cursor was allocated on this index, so it is released before the index is closed.
  SvcReleaseIndexCursor(cursor);
  SvcCloseIndexFile(index);
  return count == inserts.size();
}

bool RunSqlite(const std::string& path, const std::vector<uint32_t>& inserts,
               const std::vector<uint32_t>& lookups, Times* times) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // Closes the database on every return from here on.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  sqlite3_exec(db, "CREATE TABLE kv(k TEXT, v INTEGER); CREATE UNIQUE INDEX kv_k ON kv(k);",
               nullptr, nullptr, nullptr);
  Clock::time_point start = Clock::now();
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?, ?)", -1, &insert, nullptr);
  for (uint32_t n : inserts) {
    Key key = MakeKey(n);
    // SQLITE_STATIC makes SQLite use the caller's buffer without a copy, so key must stay alive
    // through the step. The length 16 leaves out the terminator.
    sqlite3_bind_text(insert, 1, key.text, 16, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, n);
    if (sqlite3_step(insert) != SQLITE_DONE) return false;
    // A statement must be reset before new values can be bound to it for the next key.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The commit belongs to the insert time, as the close does for the index file.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  times->insert = Since(start);

  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE k = ?", -1, &find, nullptr);
  start = Clock::now();
  for (uint32_t n : lookups) {
    Key key = MakeKey(n);
    sqlite3_bind_text(find, 1, key.text, 16, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int64(find, 0) != n) return false;
    sqlite3_reset(find);
  }
  times->lookup = Since(start);
  sqlite3_finalize(find);

  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT k, v FROM kv ORDER BY k", -1, &scan, nullptr);
  start = Clock::now();
  size_t count = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    // Fetches the key text, so that the scan delivers each key and does not merely step over rows.
    benchmark::DoNotOptimize(sqlite3_column_text(scan, 0));
    ++count;
  }
  times->scan = Since(start);
  sqlite3_finalize(scan);
  return count == inserts.size();
}

bool RunLevelDb(const std::string& path, const std::vector<uint32_t>& inserts,
                const std::vector<uint32_t>& lookups, Times* times) {
  leveldb::DB* raw = nullptr;
  leveldb::Options options;
  options.create_if_missing = true;
  if (!leveldb::DB::Open(options, path, &raw).ok()) return false;
  std::unique_ptr<leveldb::DB> db(raw);
  char value[4];
  Clock::time_point start = Clock::now();
  for (uint32_t n : inserts) {
    Key key = MakeKey(n);
    // Stores the number as its four raw bytes in the host's byte order.
    memcpy(value, &n, sizeof(value));
    // Default write options do not sync, so a Put does not wait for the data to reach the disk.
    if (!db->Put(leveldb::WriteOptions(), leveldb::Slice(key.text, 16),
                 leveldb::Slice(value, sizeof(value)))
             .ok())
      return false;
  }
  times->insert = Since(start);
  start = Clock::now();
  std::string found;
  for (uint32_t n : lookups) {
    Key key = MakeKey(n);
    if (!db->Get(leveldb::ReadOptions(), leveldb::Slice(key.text, 16), &found).ok()) return false;
  }
  times->lookup = Since(start);
  start = Clock::now();
  size_t count = 0;
  // Declared after db and therefore destroyed before it, as LevelDB requires of its iterators.
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    benchmark::DoNotOptimize(it->key().data());
    ++count;
  }
  times->scan = Since(start);
  return count == inserts.size();
}

void IndexFileAgainstSqliteAndLevelDb(benchmark::State& state) {
  const uint32_t keys = static_cast<uint32_t>(state.range(0));
  // A fixed seed gives the same two orders on each run with the same standard library.
  std::mt19937 random(1);
  std::vector<uint32_t> inserts(keys);
  for (uint32_t i = 0; i < keys; ++i) inserts[i] = i;
  std::shuffle(inserts.begin(), inserts.end(), random);
  // Reshuffles the inserted keys, so each lookup asks for a key that exists.
  std::vector<uint32_t> lookups = inserts;
  std::shuffle(lookups.begin(), lookups.end(), random);

  for (auto _ : state) {
    Scratch scratch;
    Times index, sqlite, leveldb;
    // A failure marks the benchmark as failed but does not leave the iteration; the other engines
    // still run.
    if (!RunIndexFile(inserts, lookups, &index)) state.SkipWithError("index file run failed");
    if (!RunSqlite(scratch.Path("bench.sqlite"), inserts, lookups, &sqlite))
      state.SkipWithError("SQLite run failed");
    if (!RunLevelDb(scratch.Path("bench.leveldb"), inserts, lookups, &leveldb))
      state.SkipWithError("LevelDB run failed");
    const struct {
      const char* phase;
      // A pointer to member lets one loop read the same phase from all three Times.
      double Times::*time;
    } phases[] = {{"insert", &Times::insert}, {"lookup", &Times::lookup}, {"scan", &Times::scan}};
    for (const auto& phase : phases) {
      std::string name = phase.phase;
      // Turns seconds for the whole phase into nanoseconds per key: with 1,000,000 keys the factor
      // is 1000, so 2.5 s becomes 2500 ns.
      double perKey = 1e9 / keys;
      state.counters[name + "_index_ns"] = index.*phase.time * perKey;
      state.counters[name + "_sqlite_ns"] = sqlite.*phase.time * perKey;
      state.counters[name + "_leveldb_ns"] = leveldb.*phase.time * perKey;
      // An index time of 2 s against 4 s gives 0.5. A phase without a measured time gives 0
      // instead of a division by zero.
      state.counters[name + "_vs_sqlite"] =
          sqlite.*phase.time > 0 ? index.*phase.time / (sqlite.*phase.time) : 0;
      state.counters[name + "_vs_leveldb"] =
          leveldb.*phase.time > 0 ? index.*phase.time / (leveldb.*phase.time) : 0;
    }
  }
}
BENCHMARK(IndexFileAgainstSqliteAndLevelDb)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
