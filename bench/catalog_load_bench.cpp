// Loading a folder object from a scan against SQLite: 10 000 (and 1 000) scanned
// records (the scripted object data stream service, in batches of 500)
// loaded into an empty folder, then loaded again unchanged, beside the
// same 10 000 rows inserted into an SQLite table in one transaction.
// Counters: nanoseconds per record of each, and "<phase>_vs_sqlite" =
// catalog / SQLite insert.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_agent.h"
#include "bench/catalog_bench_catalog.h"
#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/load_object.h"
#include "ods/test/support/scripted_ods.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// kBatch is the number of records in one scripted answer, so 10 000 records arrive in 20 batches.
// The other values are the class ids of the objects made here.
constexpr uint32_t kBatch = 500, kHost = 1027, kContainer = 1814, kVolume = 1538, kFile = 1539;
constexpr uint32_t kFlags =
    SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER | SVC_INIT_DRIVER_MANAGER;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The record depends on n alone, so the load, the reload and the SQLite insert get equal data, and
// the reload finds nothing changed. Record 7 is "file000007" with size 7 and times 1007 and 2007.
_tagDTBOBJECT Record(uint32_t n) {
  _tagDTBOBJECT record = {};
  record.classId = kFile;
  record.size = n;
  record.createTime = 1000 + n;
  record.modifyTime = 2000 + n;
  snprintf(record.name, sizeof(record.name), "file%06u", n);
  return record;
}

// The allocation's answer, then the batches, the last one marked.
void ScriptScan(ScriptedOds* ods, uint32_t count) {
  ods->Clear();
  ods->Script(ODSCMD_SCAN, {0, BytesOf(ScriptedOds::kScanHandle), -1});
  for (uint32_t first = 0; first < count; first += kBatch) {
    std::vector<_tagDTBOBJECT> records;
    for (uint32_t n = first; n < count && n < first + kBatch; ++n) records.push_back(Record(n));
    // With count = 1000 the batches start at 0 and 500, and the second is marked because 500 + 500
    // reaches count. A count that is no multiple of kBatch ends in a shorter batch, which is
    // marked by the same test.
    const bool last = first + kBatch >= count;
    ods->Script(ODSCMD_SCAN,
                {last ? uint32_t{ODS_STATUS_LAST_BATCH} : 0u, ScriptedOds::Records(records), -1});
  }
}

// Seconds for the whole phase; LoadAgainstSqlite turns them into nanoseconds per record.
struct Times {
  double load = 0, reload = 0, sqlite = 0;
};

// Loads the same folder twice and times each load. The inner block destroys the scripted service
// before ReleaseInstance, and the catalog, made first, is shut down last.
bool RunCatalog(const fs::path& root, uint32_t count, Times* times) {
  BenchCatalog catalog(root, kFlags);
  if (!catalog.ready()) return false;
  ScriptedOds::AllocateInstance();
  bool ok = true;
  {
    ScriptedOds ods;
    _tagDTBREQUEST* request = catalog.request();
    _tagGuid network, host, container, folder;
    PrvLockCatalog();
    // Each object is the parent of the next: network, host "machine", container "File Systems",
    // volume "C:". The volume's id lands in folder, which is the object loaded below. None of this
    // is timed.
    ok = DtbClsGetFixedObjectId(request, DTB_FIXED_NETWORK, &network) == 0 &&
         DtbClsAddSimpleObject(request, &network, 0, kHost, 0, "machine", &host) == 0 &&
         DtbClsAddSimpleObject(request, &host, 0, kContainer, 0, "File Systems", &container) == 0 &&
         DtbClsAddSimpleObject(request, &container, 0, kVolume, 0, "C:", &folder) == 0;
    // The answers are scripted before the clock starts, so making the records is not part of the
    // load time. The second load gets its own script in the same way.
    ScriptScan(&ods, count);
    Clock::time_point start = Clock::now();
    ok = ok && DtbClsLoadObject(request, &folder, DTB_LOAD_FORCE) == 0;
    times->load = Since(start);
    ScriptScan(&ods, count);
    start = Clock::now();
    // Same folder, flag and records as the first load; the difference is that the folder now
    // already holds the children.
    ok = ok && DtbClsLoadObject(request, &folder, DTB_LOAD_FORCE) == 0;
    times->reload = Since(start);
    uint32_t listed = 0;
    _tagDTBOBJECT_WHOLE child;
    uint32_t status = DtbClsGetFirstChildObject(request, 0, &folder, 0, &child.object);
    // The loop ends at the first non-zero status, be it the end of the children or an error.
    // Comparing listed with count afterwards catches an early stop as well as children lost or
    // doubled by the reload.
    for (; status == 0; status = DtbClsGetNextChildObject(request, 0, 0, &child.object)) ++listed;
    // The unlock comes first in the expression so that the lock is released even when a load has
    // failed.
    ok = PrvUnlockCatalog() == 0 && ok && listed == count;
  }
  ScriptedOds::ReleaseInstance();
  return ok;
}

// Inserts the same records under one fixed parent. WITHOUT ROWID keeps the rows in the primary
// key's own tree, so an insert updates one tree and no separate index.
bool RunSqlite(const std::string& path, uint32_t count, Times* times) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  if (sqlite3_exec(db,
                   "CREATE TABLE objects(parent INTEGER, class INTEGER, name TEXT COLLATE NOCASE, "
                   "size INTEGER, created INTEGER, modified INTEGER, "
                   "PRIMARY KEY(parent, class, name)) WITHOUT ROWID",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO objects VALUES(1, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  // The clock covers BEGIN to COMMIT, so the cost of making the rows durable is included.
  const Clock::time_point start = Clock::now();
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (uint32_t n = 0; ok && n < count; ++n) {
    const _tagDTBOBJECT record = Record(n);
    sqlite3_bind_int(insert, 1, static_cast<int>(record.classId));
    sqlite3_bind_text(insert, 2, record.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(record.size));
    sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(record.createTime));
    sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(record.modifyTime));
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // COMMIT is called even after a failed insert, and the earlier failure still decides the result.
  ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  times->sqlite = Since(start);
  // Must come before the return, where owner closes the connection: sqlite3_close refuses while a
  // statement is open.
  sqlite3_finalize(insert);
  return ok;
}

void LoadAgainstSqlite(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // The driver manager loads the library's own module beside "unk".
    const fs::path root = MakeBenchAgentRoot("kt_load_bench", {"ktwinsup.so"});
    Times times;
    if (!RunCatalog(root, count, &times)) state.SkipWithError("catalog run failed");
    // The catalog's library removed the whole root when RunCatalog returned, so the directory is
    // made again for the SQLite file.
    fs::create_directories(root);
    if (!RunSqlite((root / "objects.sqlite").string(), count, &times))
      state.SkipWithError("SQLite run failed");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // Turns seconds for all records into nanoseconds for one: 0.05 s for 10 000 records gives 5000
    // ns.
    const double per = 1e9 / count;
    state.counters["load_ns"] = times.load * per;
    state.counters["reload_ns"] = times.reload * per;
    state.counters["sqlite_insert_ns"] = times.sqlite * per;
    // A run that failed before it was timed leaves sqlite at 0; the ratio is then reported as 0
    // instead of dividing by it.
    state.counters["load_vs_sqlite"] = times.sqlite > 0 ? times.load / times.sqlite : 0;
    state.counters["reload_vs_sqlite"] = times.sqlite > 0 ? times.reload / times.sqlite : 0;
  }
}

// One iteration is a full run on a fresh root and already covers all the records, so it is not
// repeated.
BENCHMARK(LoadAgainstSqlite)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
