// Selection marks of 10 000 children of a folder eight levels below the
// nearest selection entry, read through a view that shows selections,
// against the same nearest-entry lookup as a recursive SQLite query over
// an (id, parent) table with a table of entries. Counters: nanoseconds
// per child of each, and "marks_vs_sqlite" = catalog / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/catalog_bench_catalog.h"
#include "dtb/client/view.h"
#include "dtb/service/add_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/selections.h"
#include "dtb/service/views.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times how long a read takes to learn that an object lies below a selected folder, once through
// the catalog and once through SQL. CatalogRun and SqliteRun build the same shape, a marked top
// folder, kDepth nested folders and the children in the deepest one, and time only the loop over
// the children. Both return seconds, or -1 when a step fails or the number of marked children
// differs from count. The benchmark function runs the two in turn below one temporary folder and
// turns their seconds into counters.
constexpr uint32_t kDepth = 8, kFolder = 1538, kFile = 1539;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to read every child with its marks; negative on failure.
double CatalogRun(const fs::path& root, uint32_t count) {
  // The catalog gets its own folder under the temporary root, apart from the SQLite file.
  BenchCatalog catalog(root);
  if (!catalog.ready()) return -1;
  _tagDTBREQUEST* global = catalog.request();
  PrvLockCatalog();
  // Here top is the catalog root; it is reused below for the folder that gets selected.
  _tagGuid top = PrvRootObjectId(), parent, id;
  bool ok = DtbClsAddSimpleObject(global, &top, 0, kFolder, 0, "selected", &parent) == 0;
  // From here on top is the "selected" folder, the only object passed to DtbClsSelectObject. The
  // children themselves get no selection of their own, so their mark has to come from an ancestor.
  top = parent;
  // Each new folder's id is written back to parent, so the next one goes inside it. After eight
  // rounds parent is the deepest folder, and the children are added there.
  for (uint32_t level = 0; ok && level < kDepth; ++level)
    ok = DtbClsAddSimpleObject(global, &parent, 0, kFolder, 0, "level", &parent) == 0;
  std::vector<_tagGuid> children;
  for (uint32_t n = 0; ok && n < count; ++n) {
    ok = DtbClsAddSimpleObject(global, &parent, 0, kFile, 0, std::to_string(n).c_str(), &id) == 0;
    children.push_back(id);
  }
  // The unlock stands on the left of && so that it runs even when an add has failed, and its own
  // result still counts.
  ok = PrvUnlockCatalog() == 0 && ok;
  uint64_t view = 0;
  _tagDTBREQUEST request;
  // The selection and the reads go through a request taken from this view, not through the global
  // request used to build the tree.
  ok = ok && DtbClsAllocateView(0, DTB_VIEW_OPENED_OBJECT, &view) == 0 &&
       DtbClsGetRequest(0, view, &request) == 0;
  double seconds = -1;
  if (ok) {
    PrvLockCatalog();
    ok = DtbClsSelectObject(&request, &top) == 0;
    uint32_t marked = 0;
    // The clock starts after the selection is made, so only the reads of the children are
    // measured.
    Clock::time_point start = Clock::now();
    for (const _tagGuid& child : children) {
      _tagDTBOBJECT_WHOLE object;
      ok = ok && DtbClsGetObject(&request, &child, 0, &object.object) == 0;
      marked += (object.object.flags & DTB_OBJ_SELECTED) ? 1 : 0;
    }
    seconds = Since(start);
    PrvUnlockCatalog();
    DtbClsPutRequest(&request);
    // A read that succeeds without the selected flag also fails the run: with 10000 children, 9999
    // marks give -1, so a fast but wrong answer is never reported as a time.
    if (!ok || marked != count) seconds = -1;
  }
  if (view) DtbClsReleaseView(view);
  return seconds;
}

double SqliteRun(const fs::path& file, uint32_t count) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
  auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  // The BEGIN stays open over the inserts and is closed by the COMMIT after the entry row, so the
  // rows are written in one transaction.
  bool ok = exec(
                "CREATE TABLE objects(id INTEGER PRIMARY KEY, parent INTEGER);"
                "CREATE TABLE entries(id INTEGER PRIMARY KEY, flags INTEGER);"
                "BEGIN;") == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO objects VALUES(?1, ?2)", -1, &insert, nullptr) ==
                 SQLITE_OK;
  int64_t id = 1;
  // Builds the folder chain: parent takes the old id while id moves on, giving rows (1, 0), (2, 1)
  // up to (9, 8). The loop ends with id 10, so folder is 9 and the first child is 10.
  for (int64_t parent = 0; ok && id <= kDepth + 1; parent = id++) {
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, parent);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  const int64_t folder = kDepth + 1, first = id;
  for (uint32_t n = 0; ok && n < count; ++n, ++id) {
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, folder);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  // 67108864 is 0x4000000, the bit tested in the timed loop. It sits on row 1 only, the top of the
  // chain.
  ok = ok && exec("INSERT INTO entries VALUES(1, 67108864); COMMIT;") == SQLITE_OK;
  sqlite3_stmt* nearest = nullptr;
  // The query climbs from the child to its parents and stops at row 1, whose parent is 0. For
  // child 10 it yields ids 10, 9 down to 1 at depths 0 to 9, and ORDER BY depth with LIMIT 1 keeps
  // the entry closest to the child.
  ok = ok && sqlite3_prepare_v2(db,
                                "WITH RECURSIVE up(id, depth) AS ("
                                " SELECT ?1, 0 UNION ALL"
                                " SELECT o.parent, up.depth + 1 FROM objects o JOIN up"
                                " ON o.id = up.id WHERE o.parent != 0)"
                                " SELECT e.flags FROM up JOIN entries e ON e.id = up.id"
                                " ORDER BY up.depth LIMIT 1",
                                -1, &nearest, nullptr) == SQLITE_OK;
  uint32_t marked = 0;
  Clock::time_point start = Clock::now();
  for (int64_t child = first; ok && child < id; ++child) {
    sqlite3_bind_int64(nearest, 1, child);
    if (sqlite3_step(nearest) == SQLITE_ROW && (sqlite3_column_int64(nearest, 0) & 0x4000000))
      ++marked;
    // The statement must be reset before the next id can be bound; the reset also reports an error
    // of the step before it.
    ok = sqlite3_reset(nearest) == SQLITE_OK;
  }
  const double seconds = Since(start);
  sqlite3_finalize(nearest);
  sqlite3_close(db);
  return ok && marked == count ? seconds : -1;
}

void SelectionMarksAgainstSqlite(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  // mkdtemp writes the final name into this array, so it has to be writable and not a pointer to a
  // literal.
  char pattern[] = "/tmp/kt_selection_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path root = pattern;
  double catalog = 0, sqlite = 0;
  for (auto _ : state) {
    catalog = CatalogRun(root / "machine", count);
    sqlite = SqliteRun(root / "sqlite.db", count);
  }
  // Removed before the results are checked, so a failed run leaves no files behind either.
  fs::remove_all(root);
  if (catalog < 0 || sqlite < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  // Seconds for the whole loop become nanoseconds per child: 0.02 s over 10000 children is 2000
  // ns.
  state.counters["marks_catalog_ns"] = catalog * 1e9 / count;
  state.counters["marks_sqlite_ns"] = sqlite * 1e9 / count;
  state.counters["marks_vs_sqlite"] = catalog / sqlite;
}

}  // namespace

// The database path is the same in each iteration and CREATE TABLE needs it to be new, which fits
// the single iteration set here.
BENCHMARK(SelectionMarksAgainstSqlite)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);
