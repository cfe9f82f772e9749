// A depth-first walk of a 100 000-object tree (100 folders of 999 files
// below one folder) with a read of each file's property, through the
// catalog's object walk, against the same tree and properties in SQLite
// walked with WITH RECURSIVE (depth first by ORDER BY depth DESC) and a
// join on the property table. Counters: nanoseconds per object of each,
// and walk_vs_sqlite = catalog / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/catalog_bench_catalog.h"
#include "dtb/service/add_object.h"
#include "dtb/service/enum_objects.h"
#include "dtb/service/get_object.h"
#include "dtb/service/object_update.h"
#include "dtb/service/well_known_objects.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds one folder tree twice, in the catalog and in SQLite, and times a full walk of each that
// also fetches a property of each file. RunCatalog walks with a callback that counts into a
// Walked, while RunSqlite steps through the rows of one recursive query. Both check their counts
// against kObjects and kFolders * kFiles before the time is accepted. kObjects is 100 * (999 + 1)
// = 100000: each folder counts itself and its files, and the top folder is left out. Building the
// trees is not part of the time.
constexpr uint32_t kFolders = 100, kFiles = 999, kObjects = kFolders * (kFiles + 1);
constexpr uint32_t kFolder = 1538, kFile = 1539, kProperty = 0x10000001, kBatch = 1000;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The number is padded to six digits, so names sort in number order: Name("dir", 7) gives
// "dir000007". snprintf cuts the text off at the buffer's end if a stem is too long.
std::string Name(const char* stem, uint32_t n) {
  char text[32];
  snprintf(text, sizeof(text), "%s%06u", stem, n);
  return text;
}

// Totals of one walk. RunCatalog passes its address through the integer context of the
// enumeration, so it has to outlive that call.
struct Walked {
  uint32_t objects = 0, values = 0;
};

// Counts the object and, unless it is a container, reads its property. It returns 0 even when the
// read fails, so a missing property shows only as a values total that is too low, which RunCatalog
// checks at its end.
uint32_t ReadValue(_tagDTBREQUEST* request, _tagDTBOBJECT* object, uint64_t context) {
  Walked* walked = reinterpret_cast<Walked*>(context);
  ++walked->objects;
  if (object->flags & DTB_OBJ_CONTAINER) return 0;
  uint8_t value[16];
  if (DtbClsGetProperty(request, &object->objectId, kProperty, sizeof(value), 0, value) == 0)
    ++walked->values;
  return 0;
}

bool RunCatalog(const fs::path& root, double* seconds) {
  BenchCatalog catalog(root);
  if (!catalog.ready()) return false;
  _tagDTBREQUEST* request = catalog.request();
  _tagGuid rootId = PrvRootObjectId(), top, folder, file;
  uint8_t value[16] = {1, 2, 3};
  PrvLockCatalog();
  bool ok = DtbClsAddSimpleObject(request, &rootId, 0, kFolder, 0, "top", &top) == 0;
  uint32_t added = 0;
  for (uint32_t f = 0; ok && f < kFolders; ++f) {
    ok = DtbClsAddSimpleObject(request, &top, 0, kFolder, 0, Name("dir", f).c_str(), &folder) == 0;
    for (uint32_t n = 0; ok && n < kFiles; ++n) {
      ok =
          DtbClsAddSimpleObject(request, &folder, 0, kFile, 0, Name("file", n).c_str(), &file) == 0;
      _tagDTBPROPOP property = {request, file, kProperty, sizeof(value), value, nullptr};
      ok = ok && DtbClsPutPersistentProperty(&property) == 0;
      // After each 1000 files the catalog is unlocked and locked again, in step with the COMMIT
      // and BEGIN of RunSqlite. With 99900 files this happens 99 times, and the unlock after the
      // loops covers the last 900.
      if (ok && ++added % kBatch == 0) ok = PrvUnlockCatalog() == 0 && PrvLockCatalog() == 0;
    }
  }
  // Unlocks first and looks at ok second, so the lock is released after a failed add too.
  ok = PrvUnlockCatalog() == 0 && ok;
  PrvLockCatalog();
  Walked walked;
  const Clock::time_point start = Clock::now();
  // The start folder must not reach the callback: kObjects leaves it out, and one more object
  // would make the count 100001 and fail the run.
  ok = ok && DtbClsEnumObject(request, &top, DTB_WALK_NO_START, ReadValue,
                              reinterpret_cast<uint64_t>(&walked)) == 0;
  *seconds = Since(start);
  PrvUnlockCatalog();
  return ok && walked.objects == kObjects && walked.values == kFolders * kFiles;
}

bool RunSqlite(const std::string& path, double* seconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // Closes the database on every return below. sqlite3_close refuses while statements are open, so
  // each statement is finalized before the function ends.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  // The children index begins with parent, which lets the walk find a folder's children without a
  // table scan. The props table is stored in (object, pid) order, the two columns the join looks
  // up.
  if (sqlite3_exec(db,
                   "CREATE TABLE objects(id INTEGER PRIMARY KEY, parent INTEGER, "
                   "container INTEGER, class INTEGER, name TEXT COLLATE NOCASE);"
                   "CREATE INDEX children ON objects(parent, container DESC, class, name);"
                   "CREATE TABLE props(object INTEGER, pid INTEGER, value BLOB, "
                   "PRIMARY KEY(object, pid)) WITHOUT ROWID;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  sqlite3_stmt* object = nullptr;
  sqlite3_stmt* property = nullptr;
  // The results of the prepares are not tested here: a failed one leaves a null statement, whose
  // step does not return SQLITE_DONE, and ok turns false at the first insert.
  sqlite3_prepare_v2(db, "INSERT INTO objects VALUES(?, ?, ?, ?, ?)", -1, &object, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO props VALUES(?, ?, ?)", -1, &property, nullptr);
  const uint8_t value[16] = {1, 2, 3};
  int64_t next = 2;  // 1 is the top folder
  bool ok = true;
  // Inserts one object row and records a failure in the captured ok. The reset makes the statement
  // ready for the next call, and SQLITE_TRANSIENT makes SQLite copy the name, which is often a
  // temporary string.
  auto add = [&](int64_t id, int64_t parent, bool container, const std::string& name) {
    sqlite3_bind_int64(object, 1, id);
    sqlite3_bind_int64(object, 2, parent);
    sqlite3_bind_int(object, 3, container ? 1 : 0);
    sqlite3_bind_int(object, 4, container ? kFolder : kFile);
    sqlite3_bind_text(object, 5, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(object) == SQLITE_DONE;
    sqlite3_reset(object);
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  add(1, 0, true, "top");
  uint32_t added = 0;
  for (uint32_t f = 0; ok && f < kFolders; ++f) {
    const int64_t folder = next++;
    add(folder, 1, true, Name("dir", f));
    for (uint32_t n = 0; ok && n < kFiles; ++n) {
      const int64_t file = next++;
      add(file, folder, false, Name("file", n));
      sqlite3_bind_int64(property, 1, file);
      sqlite3_bind_int64(property, 2, kProperty);
      // SQLITE_STATIC avoids a copy; value lives until after the statement is finalized.
      sqlite3_bind_blob(property, 3, value, sizeof(value), SQLITE_STATIC);
      ok = ok && sqlite3_step(property) == SQLITE_DONE;
      sqlite3_reset(property);
      if (++added % kBatch == 0) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      }
    }
  }
  // Commits what is left after the last full batch, here 900 files.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(object);
  sqlite3_finalize(property);
  sqlite3_stmt* walk = nullptr;
  // ORDER BY 2 DESC takes the deepest waiting row next, so a folder's files come out before the
  // next folder. The LEFT JOIN keeps folders, which have no property, and the last condition drops
  // the top folder as the catalog walk does.
  sqlite3_prepare_v2(db,
                     "WITH RECURSIVE tree(id, depth) AS (SELECT 1, 0 UNION ALL "
                     "SELECT o.id, t.depth + 1 FROM objects o JOIN tree t ON o.parent = t.id "
                     "ORDER BY 2 DESC) "
                     "SELECT tree.id, p.value FROM tree LEFT JOIN props p "
                     "ON p.object = tree.id AND p.pid = ? WHERE tree.id != 1",
                     -1, &walk, nullptr);
  sqlite3_bind_int64(walk, 1, kProperty);
  const Clock::time_point start = Clock::now();
  uint32_t objects = 0, values = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    ++objects;
    // Folder rows carry NULL here, so only files with a stored value are counted.
    if (sqlite3_column_type(walk, 1) == SQLITE_BLOB) ++values;
  }
  *seconds = Since(start);
  sqlite3_finalize(walk);
  return ok && objects == kObjects && values == kFolders * kFiles;
}

void WalkAgainstSqlite(benchmark::State& state) {
  for (auto _ : state) {
    char pattern[] = "/tmp/kt_catalog_walk_bench_XXXXXX";
    const fs::path root = mkdtemp(pattern);
    double catalog = 0, sqlite = 0;
    if (!RunCatalog(root, &catalog)) state.SkipWithError("catalog run failed");
    fs::create_directories(root);  // the catalog's machine goes with its root
    if (!RunSqlite((root / "walk.sqlite").string(), &sqlite))
      state.SkipWithError("SQLite run failed");
    // With an error code argument remove_all reports a failure there instead of throwing out of
    // the benchmark.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    state.counters["walk_catalog_ns"] = catalog * 1e9 / kObjects;
    state.counters["walk_sqlite_ns"] = sqlite * 1e9 / kObjects;
    // The time stays 0 when RunSqlite returns before its walk, so the ratio is guarded against a
    // division by zero.
    state.counters["walk_vs_sqlite"] = sqlite > 0 ? catalog / sqlite : 0;
  }
}

BENCHMARK(WalkAgainstSqlite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
