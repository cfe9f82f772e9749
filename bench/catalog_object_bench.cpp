// The catalog service against an SQLite table keyed (parent, key flags,
// class, name COLLATE NOCASE): 100 000 objects added under one parent,
// some of them found by name, and all of them listed in key order. The
// catalog commits every 1000 additions, as SQLite does its transactions.
// Its find walks the parent's children, as the service's find does, so a
// sample of names is looked up. Counters: nanoseconds per object (per find
// for the finds) of each, and "<phase>_vs_sqlite" = catalog / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/catalog_bench_catalog.h"
#include "dtb/service/add_object.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/find_object.h"
#include "dtb/service/get_object.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// kFinds is the number of names looked up, and kBatch the number of additions per commit on both
// sides.
constexpr uint32_t kBatch = 1000, kFinds = 20, kFolder = 1538, kFile = 1539;

// Seconds for each whole phase; both sides fill the same struct, so the report can pair them field
// by field.
struct Times {
  double add = 0, find = 0, list = 0;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The zeros in front make name order equal to number order up to 999999. The longest result,
// "file" with ten digits and the terminating zero, takes 15 of the 16 bytes.
std::string Name(uint32_t n) {
  char text[16];
  snprintf(text, sizeof(text), "file%06u", n);
  return text;
}

// The catalog's runs of the three phases.
class Catalog {
 public:
  explicit Catalog(const fs::path& root) : catalog_(root), request_(*catalog_.request()) {}

  // Adds, finds and lists in turn, since the later phases need the objects of the first. Returns
  // true if every step succeeded and the listing gave exactly count children.
  bool Run(uint32_t count, Times* times) {
    if (!catalog_.ready()) return false;
    _tagGuid root = PrvRootObjectId(), parent, id;
    PrvLockCatalog();
    // The common parent is made before the clock starts, so the add phase times the children
    // alone.
    bool ok = DtbClsAddSimpleObject(&request_, &root, 0, kFolder, 0, "parent", &parent) == 0;
    Clock::time_point start = Clock::now();
    for (uint32_t n = 0; ok && n < count; ++n) {
      ok = DtbClsAddSimpleObject(&request_, &parent, 0, kFile, 0, Name(n).c_str(), &id) == 0;
      // Releasing the lock commits the batch, and taking it again opens the next. n + 1 is the
      // number added so far, so the first release follows the object with n = 999.
      if (ok && (n + 1) % kBatch == 0) ok = PrvUnlockCatalog() == 0 && PrvLockCatalog() == 0;
    }
    // This release commits whatever the last batch left over and lies inside the timed part. It
    // also runs after a failed addition, so the lock is not left held.
    ok = PrvUnlockCatalog() == 0 && ok;
    times->add = Since(start);
    PrvLockCatalog();
    start = Clock::now();
    // The names are spread evenly over the children: with count = 100 000 the step is 5000, giving
    // file000000, file005000 and so on to file095000. As the find walks the children, the spread
    // averages near and far ones.
    for (uint32_t i = 0; ok && i < kFinds; ++i)
      ok = DtbClsFindObjectEx(&request_, &parent, Name(i * (count / kFinds)).c_str(), kFile, 0,
                              &id) == 0;
    times->find = Since(start);
    start = Clock::now();
    _tagDTBOBJECT_WHOLE child;
    uint32_t listed = 0;
    uint32_t status = DtbClsGetFirstChildObject(&request_, 0, &parent, 0, &child.object);
    // The same record is passed from call to call, and the first non-zero status ends the walk. An
    // error would end it too, which is why listed is compared with count at the end.
    for (; status == 0; status = DtbClsGetNextChildObject(&request_, 0, 0, &child.object)) ++listed;
    times->list = Since(start);
    PrvUnlockCatalog();
    return ok && listed == count;
  }

 private:
  // Must stay declared before request_, which refers to the request inside it: members are
  // initialised in this order.
  BenchCatalog catalog_;
  _tagDTBREQUEST& request_;
};

// The same three phases on a table whose primary key holds the rows themselves (WITHOUT ROWID).
// Parent 1 and key flags 0 are constants in the SQL, as all the objects share them.
bool RunSqlite(const std::string& path, uint32_t count, Times* times) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  if (sqlite3_exec(db,
                   "CREATE TABLE objects(parent INTEGER, keyflags INTEGER, class INTEGER, "
                   "name TEXT COLLATE NOCASE, record INTEGER, "
                   "PRIMARY KEY(parent, keyflags, class, name)) WITHOUT ROWID",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO objects VALUES(1, 0, ?, ?, ?)", -1, &insert, nullptr);
  Clock::time_point start = Clock::now();
  bool ok = true;
  for (uint32_t n = 0; ok && n < count; ++n) {
    // A transaction opens at rows 0, 1000, 2000 and so on, and closes after each thousandth row or
    // after the last one. With count = 2500 the final transaction would hold 500 rows.
    if (n % kBatch == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string name = Name(n);
    sqlite3_bind_int(insert, 1, kFile);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, static_cast<int>(n));
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    if ((n + 1) % kBatch == 0 || n + 1 == count)
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  times->add = Since(start);
  sqlite3_finalize(insert);
  sqlite3_stmt* find = nullptr;
  // Each column of the primary key is given, so a find is one search down the tree. The catalog's
  // find walks the children instead.
  sqlite3_prepare_v2(db,
                     "SELECT record FROM objects WHERE parent = 1 AND keyflags = 0 AND "
                     "class = ? AND name = ?",
                     -1, &find, nullptr);
  start = Clock::now();
  for (uint32_t i = 0; ok && i < kFinds; ++i) {
    const std::string name = Name(i * (count / kFinds));
    sqlite3_bind_int(find, 1, kFile);
    sqlite3_bind_text(find, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(find) == SQLITE_ROW;
    // Makes the statement ready for the next name; binding to a stepped statement without a reset
    // would fail.
    sqlite3_reset(find);
  }
  times->find = Since(start);
  sqlite3_finalize(find);
  sqlite3_stmt* list = nullptr;
  // Key flags come first and descending, then class and name ascending. All the rows here share
  // flags and class, so the names decide the order.
  sqlite3_prepare_v2(db,
                     "SELECT class, name, record FROM objects WHERE parent = 1 "
                     "ORDER BY keyflags DESC, class, name",
                     -1, &list, nullptr);
  start = Clock::now();
  // Any result other than a row ends the loop, so the comparison with count also catches an error.
  uint32_t listed = 0;
  while (sqlite3_step(list) == SQLITE_ROW) ++listed;
  times->list = Since(start);
  sqlite3_finalize(list);
  return ok && listed == count;
}

void CatalogAgainstSqlite(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    char pattern[] = "/tmp/kt_catalog_bench_XXXXXX";
    const fs::path root = mkdtemp(pattern);
    Times catalog, sqlite;
    {
      // The block ends the catalog before SQLite starts, so the two never run side by side. Its
      // library removes the root on the way out, and the directory has to be made again below.
      Catalog service(root);
      if (!service.Run(count, &catalog)) state.SkipWithError("catalog run failed");
    }
    fs::create_directories(root);
    if (!RunSqlite((root / "objects.sqlite").string(), count, &sqlite))
      state.SkipWithError("SQLite run failed");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // Each phase names a member of Times, so one loop reads the same field from both results. per
    // turns seconds into nanoseconds per object, or per find: 2 s for 100 000 additions gives 20
    // 000 ns, while the find time is divided by 20.
    const struct {
      const char* name;
      double Times::*time;
      double per;
    } phases[] = {{"add", &Times::add, 1e9 / count},
                  {"find", &Times::find, 1e9 / kFinds},
                  {"list", &Times::list, 1e9 / count}};
    for (const auto& phase : phases) {
      const std::string name = phase.name;
      state.counters[name + "_catalog_ns"] = catalog.*phase.time * phase.per;
      state.counters[name + "_sqlite_ns"] = sqlite.*phase.time * phase.per;
      // A SQLite time of 0, as after a failed run, gives a ratio of 0 instead of a division by
      // zero.
      state.counters[name + "_vs_sqlite"] =
          sqlite.*phase.time > 0 ? catalog.*phase.time / (sqlite.*phase.time) : 0;
    }
  }
}

// One iteration does all 100 000 additions on a fresh root, so a single one is run.
BENCHMARK(CatalogAgainstSqlite)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
