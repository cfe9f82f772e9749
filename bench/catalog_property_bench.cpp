// Catalog properties against an SQLite table keyed by (object id, property
// id): 10 000 properties put, each a committed change (the catalog lock's
// release commits the property file and its index; SQLite one transaction
// per put, synchronous FULL), then read back. Counters: microseconds per
// put and per read of each, and "<phase>_ratio" = catalog time / SQLite
// time (below 1 is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "dtb/service/catalog_files.h"
#include "dtb/service/object_update.h"
#include "dtb/service/startup.h"
#include "sup/config/path_map.h"
#include "sup/core/resource_lock.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 10 000 properties at 100 per object make 100 objects.
constexpr uint32_t kProperties = 10000;
constexpr uint32_t kPerObject = 100;
constexpr uint32_t kValueSize = 64;

// Seconds for all the puts and for all the reads.
struct Times {
  double put = 0, read = 0;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Together with PropertyId this gives each n its own key: n = 1234 is property 35 of the object
// whose last number is 12. Property ids run from 1 to 100.
_tagGuid ObjectId(uint32_t n) { return _tagGuid{{0x1002, 1, 1, n / kPerObject}}; }
uint32_t PropertyId(uint32_t n) { return 1 + n % kPerObject; }

// Bytes that count up from the low eight bits of n * 31: for n = 1234 they start 110, 111.
// Neighbouring n start at different values, so the one byte compared after a read shows a value
// taken from the next or previous property.
std::vector<uint8_t> Value(uint32_t n) {
  std::vector<uint8_t> value(kValueSize);
  for (uint32_t i = 0; i < kValueSize; ++i) value[i] = static_cast<uint8_t>(n * 31 + i);
  return value;
}

// A machine root with the staged texts, for the catalog's file names.
fs::path MakeRoot() {
  char pattern[] = "/tmp/kt_property_bench_XXXXXX";
  fs::path root = mkdtemp(pattern);
  // This also makes C/App, which must exist before the resource link can be placed in it. C/db is
  // the directory that RunCatalog names as C:\db.
  fs::create_directories(root / "C" / "App" / "win" / "x86_64");
  fs::create_directories(root / "C" / "db");
  fs::create_directory_symlink(KT_STAGE_DIR "/resource", root / "C" / "App" / "resource");
  return root;
}

// Needs a library that is already started. Puts all the properties, reads them back, then closes
// the database and releases the lock and the messages in the reverse of the order they were set
// up.
bool RunCatalog(Times* times) {
  DtbServiceState& state = DtbState();
  // The order matters: the path map says where the database lies, so it is set before the database
  // is opened. The first failure stops the rest.
  if (PrvDtbLoadMessage() != 0 ||
      SvcAllocateResourceLockEx("Dtb: Catalog Lock", &state.lockHandle, &state.lockRecord) != 0 ||
      SvcSetPathMap(PATHDATABASE, "C:\\db") != 0 || PrvOpenDatabase() != 0)
    return false;
  _tagDTBREQUEST request = {};
  bool ok = true;
  Clock::time_point start = Clock::now();
  for (uint32_t n = 0; ok && n < kProperties; ++n) {
    std::vector<uint8_t> value = Value(n);
    // The struct holds a pointer to the bytes, so value has to stay alive until the put has
    // returned.
    _tagDTBPROPOP property = {&request,   ObjectId(n),  PropertyId(n),
                              kValueSize, value.data(), nullptr};
    // Each put has its own lock and release, and the release commits, so this matches one SQLite
    // transaction per put. The release is called even if the put failed.
    ok = PrvLockCatalog() == 0;
    ok = ok && DtbClsPutPersistentProperty(&property) == 0;
    ok = PrvUnlockCatalog() == 0 && ok;
  }
  times->put = Since(start);
  start = Clock::now();
  uint8_t read[kValueSize];
  for (uint32_t n = 0; ok && n < kProperties; ++n) {
    _tagGuid id = ObjectId(n);
    ok = PrvLockCatalog() == 0;
    ok = ok && PrvReadPersistentProperty(&request, &id, PropertyId(n), kValueSize, read) == 0;
    // The buffer is looked at only if the read succeeded, since before the first read it holds
    // nothing defined. The release is inside the timed part, as it is for the puts.
    ok = PrvUnlockCatalog() == 0 && ok && read[1] == Value(n)[1];
  }
  times->read = Since(start);
  PrvCloseDatabase();
  SvcReleaseResourceLockEx(state.lockHandle, &state.lockRecord);
  PrvDtbUnloadMessage();
  return ok;
}

// Writes and reads the same keys and values. With synchronous FULL each COMMIT waits until the
// data has been synced, which makes a put durable before the next one starts.
bool RunSqlite(const fs::path& path, Times* times) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  sqlite3_exec(db,
               "PRAGMA synchronous=FULL; CREATE TABLE property(object BLOB, id INTEGER, value "
               "BLOB, PRIMARY KEY(object, id));",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO property VALUES(?, ?, ?)", -1, &put, nullptr);
  bool ok = true;
  Clock::time_point start = Clock::now();
  for (uint32_t n = 0; ok && n < kProperties; ++n) {
    _tagGuid id = ObjectId(n);
    std::vector<uint8_t> value = Value(n);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. That holds here because id
    // and value outlive the step, and both are bound again before the next one.
    sqlite3_bind_blob(put, 1, &id, sizeof(id), SQLITE_STATIC);
    sqlite3_bind_int64(put, 2, PropertyId(n));
    sqlite3_bind_blob(put, 3, value.data(), kValueSize, SQLITE_STATIC);
    ok = sqlite3_step(put) == SQLITE_DONE;
    sqlite3_reset(put);
    ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  }
  times->put = Since(start);
  sqlite3_finalize(put);
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM property WHERE object = ? AND id = ?", -1, &find,
                     nullptr);
  start = Clock::now();
  for (uint32_t n = 0; ok && n < kProperties; ++n) {
    _tagGuid id = ObjectId(n);
    sqlite3_bind_blob(find, 1, &id, sizeof(id), SQLITE_STATIC);
    sqlite3_bind_int64(find, 2, PropertyId(n));
    // The blob is read after a row was found and before the reset, which ends the life of its
    // pointer.
    ok = sqlite3_step(find) == SQLITE_ROW &&
         static_cast<const uint8_t*>(sqlite3_column_blob(find, 0))[1] == Value(n)[1];
    sqlite3_reset(find);
  }
  times->read = Since(start);
  sqlite3_finalize(find);
  return ok;
}

void PutAndRead(benchmark::State& state) {
  Times catalog, sqlite;
  for (auto _ : state) {
    fs::path root = MakeRoot();
    {
      // The library ends with this block, which shuts it down and removes the root with both
      // databases in it. That also happens on the early return, which leaves before the ratios
      // below would divide by times of 0.
      BenchLibrary library(root, SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED);
      if (!library.ready() || !RunCatalog(&catalog) || !RunSqlite(root / "sqlite.db", &sqlite)) {
        state.SkipWithError("a run failed");
        return;
      }
    }
  }
  // Seconds for all the properties become microseconds for one: 1.5 s for 10 000 puts gives 150.
  state.counters["catalog_put_us"] = catalog.put * 1e6 / kProperties;
  state.counters["sqlite_put_us"] = sqlite.put * 1e6 / kProperties;
  state.counters["catalog_read_us"] = catalog.read * 1e6 / kProperties;
  state.counters["sqlite_read_us"] = sqlite.read * 1e6 / kProperties;
  state.counters["put_ratio"] = catalog.put / sqlite.put;
  state.counters["read_ratio"] = catalog.read / sqlite.read;
}
// The times are overwritten by each iteration and reported after the loop, so one iteration is
// run, which already makes 10 000 puts and reads.
BENCHMARK(PutAndRead)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
