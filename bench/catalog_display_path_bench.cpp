// Mapping 10 000 display paths of eight components to their objects and
// paths with command 58 in process (parse, a find per component, the path
// built back up), against the same walk over an SQLite table keyed
// (parent, name NOCASE): a lookup per component down, one per parent up.
// Paired runs report "ratio" = command 58 time / SQLite time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/catalog_bench_catalog.h"
#include "bench/paired.h"
#include "dtb/client/commands.h"
#include "dtb/service/add_object.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/well_known_objects.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"

namespace {

namespace fs = std::filesystem;

// Ten top folders, each with a chain of five folders and 1000 files at its
// end: "%Root%\top<t>\level1..level5\file<n>", eight components.
constexpr int kTops = 10, kChain = 5, kFiles = 1000, kPaths = kTops * kFiles;
// kFolder and kFile are the class ids given to both stores, so the trees hold the same classes.
// kBatch counts the files added to the catalog between two releases of its lock.
constexpr uint32_t kFolder = 1538, kFile = 1539, kBatch = 1000;

std::string Top(int t) { return "top" + std::to_string(t); }
std::string Level(int l) { return "level" + std::to_string(l); }
std::string File(int n) { return "file" + std::to_string(n); }

// One text for each stored file. The remainder of i picks the top folder and the quotient picks
// the file, so neighbouring texts lie under different top folders and no text comes twice: i =
// 1234 gives TOP4 and File123.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kPaths; ++i) {
    // Written in other case than stored: both sides compare without case.
    std::string text = "%root%\\TOP" + std::to_string(i % kTops);
    for (int l = 1; l <= kChain; ++l) text += "\\" + Level(l);
    texts.push_back(text + "\\File" + std::to_string(i / kTops));
  }
  return texts;
}

// Builds the tree under the catalog's root. For the levels, folder is both the parent passed in
// and the id written back, so each new level becomes the parent of the next, and after the chain
// it names level5, where the files go.
bool FillCatalog(_tagDTBREQUEST* request) {
  _tagGuid root = PrvRootObjectId(), folder, file;
  PrvLockCatalog();
  bool ok = true;
  uint32_t added = 0;
  for (int t = 0; ok && t < kTops; ++t) {
    ok = DtbClsAddSimpleObject(request, &root, 0, kFolder, 0, Top(t).c_str(), &folder) == 0;
    for (int l = 1; ok && l <= kChain; ++l)
      ok = DtbClsAddSimpleObject(request, &folder, 0, kFolder, 0, Level(l).c_str(), &folder) == 0;
    for (int n = 0; ok && n < kFiles; ++n) {
      ok = DtbClsAddSimpleObject(request, &folder, 0, kFile, 0, File(n).c_str(), &file) == 0;
      // Releasing the lock commits what was added so far, so the 10 000 files go in as ten batches
      // of 1000 instead of one large change. The count runs on across the top folders, and folders
      // are not counted.
      if (ok && ++added % kBatch == 0) ok = PrvUnlockCatalog() == 0 && PrvLockCatalog() == 0;
    }
  }
  // The unlock stands on the left so that it also runs when an addition has failed; otherwise the
  // lock would stay held.
  return PrvUnlockCatalog() == 0 && ok;
}

// Command 58 on a local connection's buffer, as a client would send it.
class Command58 {
 public:
  Command58() { ok_ = SvcAllocateLocalInstanceConnection(&connection_) == 0; }
  ~Command58() {
    if (connection_) SvcReleaseConnection(connection_);
  }
  bool ok() const { return ok_; }
  // Builds the packet in the connection's buffer and calls the handler directly, so no transport
  // is in the measured time. The result tells whether the handler reported success; the path it
  // built is not compared.
  bool Map(const std::string& text) {
    // The fixed part up to trailing, then the text and its terminating zero. A text of 52
    // characters, such as the one for i = 0, adds 53 bytes.
    const uint32_t length =
        static_cast<uint32_t>(offsetof(_tagDTBCMD_FIND_PATH, trailing) + text.size() + 1);
    _tagSYSCMD_HDR* packet = nullptr;
    // The packet address comes from this call, so the fields are filled after it and the pointer
    // is not kept from one text to the next.
    if (SvcResizeConnectionBuffer(connection_, 0, length, &packet) != 0) return false;
    auto* request = reinterpret_cast<_tagDTBCMD_FIND_PATH*>(packet);
    request->view = 0;
    request->find = 0;
    memcpy(request->trailing, text.c_str(), text.size() + 1);
    return PrvPathFromDisplayCommand(nullptr, connection_, length, packet) == 0;
  }

 private:
  uint64_t connection_ = 0;
  bool ok_ = false;
};

// The same tree as rows that name their parent. The UNIQUE(parent, name) index serves the walk
// down and takes NOCASE from the column; the walk up goes by the integer primary key.
class SqliteTree {
 public:
  explicit SqliteTree(const std::string& path) {
    sqlite3* db = nullptr;
    ok_ = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    // sqlite3_open can hand back a handle even when it fails, so db_ takes it before ok_ is looked
    // at and closes it in either case.
    db_.reset(db);
    // Each step needs the one before it, and && stops at the first failure. Statements not reached
    // stay null, which sqlite3_finalize accepts.
    ok_ = ok_ &&
          Exec(
              "CREATE TABLE objects(id INTEGER PRIMARY KEY, parent INTEGER, "
              "class INTEGER, name TEXT COLLATE NOCASE, UNIQUE(parent, name))") &&
          Fill() &&
          sqlite3_prepare_v2(db, "SELECT id FROM objects WHERE parent = ? AND name = ?", -1, &down_,
                             nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db, "SELECT parent, class, name FROM objects WHERE id = ?", -1, &up_,
                             nullptr) == SQLITE_OK;
  }
  ~SqliteTree() {
    // The statements must go before db_ closes the connection, because sqlite3_close refuses while
    // any are open. Members are destroyed after this body, which gives that order.
    sqlite3_finalize(down_);
    sqlite3_finalize(up_);
  }
  bool ok() const { return ok_; }

  // The object of the text, then its components from the root.
  bool Map(const std::string& text) {
    // Fill inserts the root first, so its id is 1.
    int64_t current = 1;
    size_t at = text.find('\\');  // the macro names the root
    while (at != std::string::npos) {
      const size_t next = text.find('\\', at + 1);
      // For the last component next is npos, and substr then takes the rest of the text.
      const std::string name =
          text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
      sqlite3_bind_int64(down_, 1, current);
      sqlite3_bind_text(down_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      const bool found = sqlite3_step(down_) == SQLITE_ROW;
      if (found) current = sqlite3_column_int64(down_, 0);
      sqlite3_reset(down_);
      if (!found) return false;
      at = next;
    }
    std::vector<std::string> components;
    // The root's row has parent 0, which ends the climb. The name is copied before the reset,
    // since the reset ends the life of SQLite's pointer.
    for (int64_t id = current; id != 0;) {
      sqlite3_bind_int64(up_, 1, id);
      const bool found = sqlite3_step(up_) == SQLITE_ROW;
      if (found) {
        id = sqlite3_column_int64(up_, 0);
        components.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(up_, 2)));
      }
      sqlite3_reset(up_);
      if (!found) return false;
    }
    // Root, top folder, five levels and the file make eight. They are gathered from the file
    // upwards.
    return components.size() == 1 + 1 + kChain + 1;
  }

 private:
  bool Exec(const char* sql) {
    return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool Fill() {
    sqlite3_stmt* add = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "INSERT INTO objects VALUES(?, ?, ?, ?)", -1, &add,
                           nullptr) != SQLITE_OK)
      return false;
    int64_t next = 1;
    bool ok = Exec("BEGIN");
    // Ids are handed out in insertion order: root 1, top0 2, its levels 3 to 7, its files 8 to
    // 1007, then top1 1008. After a failure ok stays false and no more rows are stepped.
    auto insert = [&](int64_t parent, uint32_t classId, const std::string& name) {
      const int64_t id = next++;
      sqlite3_bind_int64(add, 1, id);
      sqlite3_bind_int64(add, 2, parent);
      sqlite3_bind_int(add, 3, static_cast<int>(classId));
      sqlite3_bind_text(add, 4, name.c_str(), -1, SQLITE_TRANSIENT);
      ok = ok && sqlite3_step(add) == SQLITE_DONE;
      sqlite3_reset(add);
      return id;
    };
    const int64_t root = insert(0, 384, "root");
    for (int t = 0; t < kTops; ++t) {
      int64_t folder = insert(root, kFolder, Top(t));
      for (int l = 1; l <= kChain; ++l) folder = insert(folder, kFolder, Level(l));
      for (int n = 0; n < kFiles; ++n) insert(folder, kFile, File(n));
    }
    sqlite3_finalize(add);
    return Exec("COMMIT") && ok;
  }

  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close};
  sqlite3_stmt* down_ = nullptr;
  sqlite3_stmt* up_ = nullptr;
  bool ok_ = false;
};

void DisplayPathsAgainstSqlite(benchmark::State& state) {
  char pattern[] = "/tmp/kt_catalog_display_path_bench_XXXXXX";
  const fs::path root = mkdtemp(pattern);
  {
    // These are destroyed in reverse order at the end of the block: the SQLite file is closed and
    // the connection released while the library is still running, and the catalog goes last.
    BenchCatalog catalog(root);
    Command58 command;
    SqliteTree sqlite((root / "paths.sqlite").string());
    const std::vector<std::string> texts = Texts();
    if (!catalog.ready() || !FillCatalog(catalog.request()) || !command.ok() || !sqlite.ok()) {
      state.SkipWithError("set-up failed");
    } else {
      bool ok = true;
      // Map stands to the left of && so that one failed path does not take the later calls out of
      // the timing.
      Paired(
          state, kPaths, [&](int i) { ok = command.Map(texts[i]) && ok; },
          [&](int i) { ok = sqlite.Map(texts[i]) && ok; });
      if (!ok) state.SkipWithError("a path did not map");
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

BENCHMARK(DisplayPathsAgainstSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
