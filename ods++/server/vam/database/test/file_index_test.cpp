// The local file index: its file and schema, corruption recovery, the
// record operations and the removal batches, the removal report of the
// object, and the maintenance procedures over an object context.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/database/y_vam_database.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "ods++/server/vam/test/support/object_tree.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "platform/machine.h"
#include "platform/test/support/free_space.h"
#include "sup++/util/util_display.h"
#include "sup/config/path_map.h"
#include "sup/test/support/trace_capture.h"

namespace fs = std::filesystem;
using Record = YVamDatabase::YFileRecord;

namespace {

// The index with its connection open to the test: raw statements and a
// count of the statements SQLite runs.
class TestIndex : public YVamDatabase {
 public:
  using YVamDatabase::YVamDatabase;
  // The trace callback writes to statements_, which is destroyed before the base class closes the
  // connection. Switching the trace off here keeps later statements from reaching a dead vector.
  ~TestIndex() override { sqlite3_trace_v2(Handle(), 0, nullptr, nullptr); }

  sqlite3* Handle() { return GetConnection().GetHandle(); }
  // A failed ASSERT returns only from this helper and not from the calling test, which goes on
  // with the failure recorded.
  void Raw(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(Handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(Handle());
  }
  // The expanded text of every statement run from now on.
  void CountStatements() {
    // SQLite reports a statement when it starts to run, so a prepared statement used twice is
    // counted twice.
    sqlite3_trace_v2(Handle(), SQLITE_TRACE_STMT, &TestIndex::OnStatement, this);
  }
  // Counts by a piece of the text. Because bound values are already filled in, the piece may
  // contain a concrete path.
  size_t Statements(const std::string& part) const {
    size_t n = 0;
    for (const std::string& s : statements_)
      if (s.find(part) != std::string::npos) ++n;
    return n;
  }
  // The paths of file_info, in path order.
  std::vector<std::string> Paths(const char* table = "file_info") {
    std::vector<std::string> paths;
    // The table name is pasted in, as it cannot be bound; tests pass temp_file_info to look at the
    // memory rows instead of the file's.
    TQ::YSqliteDb::YQuery query(this, std::string("SELECT path FROM ") + table + " ORDER BY path");
    while (!query.Step()) paths.push_back(query.GetFieldValue(0));
    return paths;
  }

 private:
  static int OnStatement(unsigned, void* self, void* statement, void*) {
    // The expanded text belongs to the caller and must be released with sqlite3_free. It can be
    // null, for instance when memory runs out, and then an empty entry keeps the count right.
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<TestIndex*>(self)->statements_.push_back(text ? text : "");
    sqlite3_free(text);
    return 0;
  }
  std::vector<std::string> statements_;
};

// By default a record is unacknowledged, with databaseId 0, so Sync would leave it in memory;
// tests pass a nonzero id where the row should reach the file.
Record MakeRecord(const std::string& path, uint64_t databaseId = 0, uint64_t session = 1,
                  uint64_t sequence = 1) {
  Record record;
  record.path = path.c_str();
  record.backupSessionTime = session;
  record.sequenceId = sequence;
  record.metadataSize = 10;
  record.databaseId = databaseId;
  record.metadataHash = "hash";
  return record;
}

// A pieces manager that keeps every piece it is given, with a session time
// the test sets.
class RecordingPieces : public YPiecesBackupManager {
 public:
  void AddPiece(YHeaderGroupContext*, const _tagVAM_PIECE_HDR* piece) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece);
    // The piece is copied in full, as long as its own header says, so that tests can look at it
    // after the sender's buffer has been used again.
    pieces.emplace_back(bytes, bytes + piece->size);
  }
  // Sets the session that the removal report compares with a record's backupSessionTime.
  void SetSessionTime(uint64_t time) { m_sessionTime = time; }
  std::vector<std::vector<uint8_t>> pieces;
};

// An object whose removal decision and all-schedules exclusion a test sets.
class IndexObject : public TestObject {
 public:
  using TestObject::TestObject;
  bool ReportRemovedFile(const Context& context, const Record& record,
                         RemoveReason reason) override {
    // The reason is noted before either decision is taken, so tests see each call, including those
    // answered by their own function.
    reasons.push_back(reason);
    // With no function set, the decision of the base class applies.
    if (report) return report(record);
    return YObjectBase::ReportRemovedFile(context, record, reason);
  }
  bool IsFileExcludedFromAllSchedules(const Context&, const TQ::YString& path) override {
    return excludedFromAll.count(path) != 0;
  }
  std::function<bool(const Record&)> report;
  std::set<std::string> excludedFromAll;
  std::vector<uint32_t> reasons;
};

}  // namespace

class FileIndexTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    const fs::path root = LibraryMachine::root();
    fs::create_directories(root / "C" / "db");
    // Deletes the contents of the folder and keeps the folder itself, since it is about to become
    // the database folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "C" / "db"))
      fs::remove_all(entry.path());
    // The stream closes at the end of the statement, so the reload below finds the complete file.
    // C: is the only drive this machine offers.
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\n";
    platform::ReloadMachine();
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\db"), 0u);
    WriteConfiguration("");
    root_ = MakeChild(nullptr, "ROOT");
    object_ = std::make_shared<IndexObject>(root_, TestRecord(1815, "Files"));
  }
  void TearDown() override {
    // The index and the context go before the object they belong to, and the object before its
    // root is deinitialized.
    Forget();
    object_.reset();
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  static fs::path DbFile(const std::string& name) {
    return LibraryMachine::root() / "C" / "db" / (name + ".db");
  }
  std::shared_ptr<TestIndex> Open(const std::string& name = "idx") {
    // The callback captures the fixture and collects the corruption texts in it, so an index made
    // here must not outlive the test.
    return std::make_shared<TestIndex>(TQ::YString(name.c_str()), [this](const TQ::YString& text) {
      corruptTexts_.push_back(text);
    });
  }
  // A context of the object, known to the job, with its file index and a
  // recording pieces manager.
  YObjectContext& Context(const char* options = "<Options/>") {
    // A context left from an earlier call is dropped first. This closes its index, so the new one
    // does not open the same file beside it.
    Forget();
    context_ = std::make_shared<YObjectContext>(object_, &job_);
    context_->m_optionsXml.Parse(options);
    auto* pieces = new RecordingPieces;
    context_->m_piecesManager.Reset(pieces);
    index_ = Open();
    // The test and the context share one index, so raw statements and queries made through index_
    // show what the procedures do.
    context_->m_fileIndex = index_;
    context_->m_headerManager.Initialize(context_.get());
    pieces->Initialize(context_.get(), TQ::YGuid());
    // Makes 100 the current session. Records written with another session time count as older in
    // the removal tests.
    pieces->SetSessionTime(100);
    job_.StoreObjectContext(context_);
    return *context_;
  }
  // Lets go of both references to the index, the context's and the fixture's; only then is it
  // destroyed and its file closed. Without a context there is nothing to do, so calling it twice
  // does no harm.
  void Forget() {
    if (!context_) return;
    context_->m_fileIndex.reset();
    index_.reset();
    job_.RemoveObjectContext(object_);
    context_.reset();
  }
  // Valid only after Context has been called, as it reads the manager installed there.
  RecordingPieces& Pieces() { return *context_->m_piecesManager.Cast<RecordingPieces>(); }
  void Insert(const std::vector<std::string>& paths, uint64_t session = 1) {
    // Id 1 and the Sync after the loop put the rows into file_info whether or not inserts go
    // through a rebuild table first.
    for (const std::string& path : paths) index_->InsertToDisk(MakeRecord(path, 1, session));
    index_->Sync();
  }

  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<IndexObject> object_;
  // Declared before context_, which keeps a pointer to the job. Members are destroyed in reverse
  // order, so the context goes first.
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::shared_ptr<YObjectContext> context_;
  std::shared_ptr<TestIndex> index_;
  std::vector<std::string> corruptTexts_;
};

// --- the file, its schema and its recovery ---

TEST_F(FileIndexTest, ANewIndexHoldsTheSchemaAndASecondOpeningKeepsItsRows) {
  {
    auto index = Open();
    // SQLite integers are signed, with 64 bits, so the largest unsigned values test that session
    // and sequence survive the conversion both ways. The database id is the largest value whose
    // top bit is clear.
    index->InsertToDisk(MakeRecord("C:\\a", ~uint64_t{0} >> 1, ~uint64_t{0}, ~uint64_t{0}));
    index->Sync();
  }
  sqlite3* db = nullptr;
  // The index was closed at the end of the block above, so this plain connection sees only what it
  // left in the file.
  ASSERT_EQ(sqlite3_open(DbFile("idx").c_str(), &db), SQLITE_OK);
  std::vector<std::string> schema;
  sqlite3_exec(
      db, "SELECT sql FROM sqlite_master ORDER BY rowid",
      [](void* out, int, char** values, char**) {
        // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no SQL text, and their
        // null must not be turned into a string.
        if (values[0]) static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
        return 0;
      },
      &schema, nullptr);
  sqlite3_close(db);
  // The texts are compared exactly and in the order of creation, so a change of spacing or of the
  // order of the statements shows up here as well.
  EXPECT_EQ(schema,
            (std::vector<std::string>{
                "CREATE TABLE file_info(path varchar NOT NULL UNIQUE, backupSessionTime uint64 "
                "NOT NULL, sequenceId uint64 NOT NULL, metadataSize uint64 NOT NULL, databaseId "
                "uint64 NOT NULL, metadataHash varchar NOT NULL, PRIMARY KEY(path))",
                "CREATE TABLE commit_info(id uint32 NOT NULL UNIQUE, commitId varchar NOT NULL, "
                "lastValidServerSequenceId uint64 NOT NULL, lastValidClientSequenceId uint64 NOT "
                "NULL,PRIMARY KEY(id))",
                "CREATE TABLE xml_info(id uint32 NOT NULL UNIQUE, data varchar NOT "
                "NULL,PRIMARY KEY(id))",
                "CREATE INDEX backupSessionTime_index on file_info(backupSessionTime)"}));

  auto again = Open();
  Record out;
  ASSERT_TRUE(again->Find("C:\\a", out));
  EXPECT_EQ(out.backupSessionTime, ~uint64_t{0});
  EXPECT_EQ(out.sequenceId, ~uint64_t{0});
  EXPECT_TRUE(corruptTexts_.empty());
}

TEST_F(FileIndexTest, ACorruptFileIsRebuiltEmptyAndReported) {
  // The first case leaves nothing that SQLite could recognise. The second keeps the file header
  // intact, so the damage shows only when the schema page is read.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"random bytes",
       [](const fs::path& file) {
         // The fixed seed produces the same bytes in each run.
         std::mt19937 random(61);
         std::ofstream out(file, std::ios::binary | std::ios::trunc);
         for (int i = 0; i < 8192; ++i) out.put(char(random()));
       }},
      {"damaged schema page",
       [](const fs::path& file) {
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(100);  // the first page's b-tree header, past the file header
         for (int i = 0; i < 64; ++i) out.put(char(0xA5));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corruptTexts_.clear();
    {
      // The block closes the index again, so that the damage is done to a file nobody has open.
      auto index = Open();
      index->InsertToDisk(MakeRecord("C:\\kept"));
      index->Sync();
    }
    c.damage(DbFile("idx"));
    YJobWarningQueue& warnings = job_.m_warningQueue;
    const size_t before = warnings.GetWarningCount();
    TraceCapture trace;
    // Uses a callback of its own instead of the fixture's, to follow the text on into the job's
    // warning queue. The checks come right after construction, so the report has to be made during
    // it.
    auto index = std::make_shared<TestIndex>("idx", [&](const TQ::YString& text) {
      corruptTexts_.push_back(text);
      warnings.AddDatabaseCorruptWarning(text);
    });
    // One damaged file gives exactly one report, in the same words as the trace.
    ASSERT_EQ(corruptTexts_.size(), 1u);
    EXPECT_FALSE(corruptTexts_[0].empty());
    EXPECT_TRUE(trace.Contains("Database is corrupt, forcing a rebuild: " + corruptTexts_[0]));
    EXPECT_EQ(warnings.GetWarningCount(), before + 1);
    EXPECT_TRUE(index->Paths().empty());
    index->Add(MakeRecord("C:\\new"));  // the schema is there again
  }
}

TEST_F(FileIndexTest, APathNamingAFolderFailsConstructionAndLeavesTheFolder) {
  const fs::path folder = DbFile("folder");
  fs::create_directories(folder);
  // The file inside would be lost if the index treated the folder as a corrupt database and
  // deleted it.
  std::ofstream(folder / "inside") << "x";
  try {
    Open("folder");
    FAIL() << "constructed";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), 12021u);
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(folder / "inside"));
  // A path that cannot be opened is an error of construction and is not reported as corruption.
  EXPECT_TRUE(corruptTexts_.empty());
}

TEST_F(FileIndexTest, PathsComeFromTheConfigurationOrTheDatabaseFolderUnexpanded) {
  // The macro must stay as it is in the file name; here $product$ is not replaced by the product's
  // name.
  auto plain = Open("x$product$");
  EXPECT_EQ(plain->GetDefaultDatabasePath(), "C:\\db\\x$product$.db");
  EXPECT_EQ(plain->GetDatabasePath(), plain->GetDefaultDatabasePath());
  EXPECT_FALSE(plain->IsDatabasePathMoved());
  EXPECT_TRUE(fs::exists(DbFile("x$product$")));
  EXPECT_EQ(plain->GetDatabaseSize(), fs::file_size(DbFile("x$product$")));

  // Room to stay, too little to move back.
  FreeSpace free;
  free.Set((LibraryMachine::root() / "C").string(), 2 * FreeSpace::kGiB);
  // The configured path is taken from the entry with the index's name, and its folder is made
  // beforehand.
  fs::create_directories(LibraryMachine::root() / "C" / "other");
  WriteConfiguration("[fileStores]\nmoved=C:\\other\\moved.db\n");
  auto moved = Open("moved");
  EXPECT_EQ(moved->GetPath(), "C:\\other\\moved.db");
  EXPECT_TRUE(moved->IsDatabasePathMoved());
  EXPECT_TRUE(fs::exists(LibraryMachine::root() / "C" / "other" / "moved.db"));
  // The configured path and the default one differ only in case, NONE.db against none.db. They are
  // compared as text, so the index counts as moved.
  WriteConfiguration("[fileStores]\nnone=C:\\db\\NONE.db\n");
  auto other = Open("none");
  EXPECT_TRUE(other->IsDatabasePathMoved());  // the case differs
}

TEST_F(FileIndexTest, RecordsHaveTheirTextForms) {
  // The session time is large enough for its display form to matter: it goes through
  // ConvertToDisplayCount, while the sequence id is printed plainly.
  Record file = MakeRecord("C:\\a", 5, 1234567, 3);
  EXPECT_EQ(file.ToString(),
            "Path: C:\\a, backupSessionTime: " +
                std::string(TQ::YUtil::ConvertToDisplayCount(uint64_t{1234567})) +
                ", sequenceId: 3, metadataSize: 10, databaseId: 5, metadataHash: hash");
  YVamDatabase::YCommitRecord commit;
  commit.lastValidServerSequenceId = 7;
  commit.lastValidClientSequenceId = 8;
  EXPECT_EQ(commit.ToString(), "commitId: " + std::string(commit.commitId.GetString()) +
                                   "lastValidServerSequenceId: 7lastValidClientSequenceId: 8");
  YVamDatabase::YXmlRecord xml;
  xml.doc = "<x/>";
  xml.sequenceId = 1;
  xml.backupSessionTime = 2;
  EXPECT_EQ(xml.ToString(), "doc: <x/>, sequenceId: 1, backupSessionTime: 2");
}

TEST_F(FileIndexTest, ARecordFromARowTakesItsColumnsByName) {
  auto index = Open();
  // The row comes from constants and no table. Columns are matched by name: other is ignored, and
  // the fields without a column keep their empty or zero defaults.
  TQ::YSqliteDb::YQuery query(*index, "SELECT 'C:\\p' AS path, 9 AS databaseId, 'z' AS other");
  ASSERT_FALSE(query.Step());
  // Built while the query stands on its row, because the constructor reads the values from the
  // query.
  const Record record(query);
  EXPECT_EQ(record.path, "C:\\p");
  EXPECT_EQ(record.databaseId, 9u);
  EXPECT_EQ(record.metadataHash, "");
  EXPECT_EQ(record.sequenceId, 0u);
}

// --- records ---

TEST_F(FileIndexTest, RecordOperationsActOnTheirTables) {
  auto index = Open();
  index->InsertToDisk(MakeRecord("C:\\both", 1, 1));
  index->InsertToDisk(MakeRecord("C:\\disk", 1, 1));
  index->Sync();
  // Adding a path that the file already has is allowed, as the memory table has its own key. From
  // here on C:\both exists twice, with session 1 on disk and 2 in memory.
  index->Add(MakeRecord("C:\\both", 0, 2));
  Record out;
  ASSERT_TRUE(index->Find("C:\\both", out));
  EXPECT_EQ(out.backupSessionTime, 2u);  // the memory row first
  EXPECT_TRUE(index->Find(MakeRecord("C:\\disk")));
  // Paths are compared with their case, unlike on a Windows file system.
  EXPECT_FALSE(index->Find(MakeRecord("C:\\DISK")));
  // A search without a result must leave the caller's record alone, which the path "keep" shows.
  Record untouched = MakeRecord("keep");
  EXPECT_FALSE(index->Find("C:\\none", untouched));
  EXPECT_EQ(untouched.path, "keep");

  {
    TraceCapture trace({VAM_FSTORE});
    try {
      // Add does not replace: a second row for the same path in memory is an error, while Update
      // below overwrites it.
      index->Add(MakeRecord("C:\\both", 0, 3));
      FAIL() << "added twice";
    } catch (const TQ::YError& error) {
      EXPECT_EQ(error.GetCcode(), 12021u);
    }
    EXPECT_TRUE(trace.Contains("Add: Error adding file to DB, Raw error message from sqlite: "));
  }
  index->Update(MakeRecord("C:\\both", 0, 4));
  ASSERT_TRUE(index->Find("C:\\both", out));
  EXPECT_EQ(out.backupSessionTime, 4u);

  // Only acknowledged rows move; an id with the top bit set is not one.
  index->Update(MakeRecord("C:\\acked", 5));
  // With the top bit set the id is negative as a signed integer. Sync treats it like a missing id,
  // so C:\top stays in memory while C:\acked goes to the file.
  index->Update(MakeRecord("C:\\top", uint64_t{1} << 63));
  index->Sync();
  EXPECT_EQ(index->Paths(), (std::vector<std::string>{"C:\\acked", "C:\\both", "C:\\disk"}));
  EXPECT_EQ(index->Paths("temp_file_info"), (std::vector<std::string>{"C:\\both", "C:\\top"}));
  // C:\both was never acknowledged, so its memory row with session 4 stays and still hides the
  // older row on disk.
  ASSERT_TRUE(index->Find("C:\\both", out));
  EXPECT_EQ(out.backupSessionTime, 4u);

  YVamDatabase::YCommitRecord commit;
  EXPECT_FALSE(index->Find(commit));
  commit.commitId.Create(0, 0);
  commit.lastValidServerSequenceId = ~uint64_t{0};
  commit.lastValidClientSequenceId = 3;
  index->Add(commit);
  commit.lastValidClientSequenceId = 4;
  // The table holds a single commit record: the second Add replaces the first, and the search
  // returns the client sequence 4.
  index->Add(commit);
  YVamDatabase::YCommitRecord found;
  ASSERT_TRUE(index->Find(found));
  EXPECT_EQ(found.commitId.GetString(), commit.commitId.GetString());
  EXPECT_EQ(found.lastValidServerSequenceId, ~uint64_t{0});
  EXPECT_EQ(found.lastValidClientSequenceId, 4u);
  YVamDatabase::YXmlRecord xml;
  xml.doc = "<a/>";
  index->Add(xml);
  xml.doc = "<b/>";
  index->Add(xml);
  TQ::YSqliteDb::YQuery docs(*index, "SELECT id, data FROM xml_info");
  ASSERT_FALSE(docs.Step());
  EXPECT_EQ(docs.GetFieldValue(1), "<b/>");
  // A second Step that reports the end proves that the second document replaced the first, instead
  // of joining it.
  EXPECT_TRUE(docs.Step());
}

TEST_F(FileIndexTest, InsertToDiskIsSeenAtOnceOrAfterTheSyncAsConfigured) {
  for (bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild);
    WriteConfiguration(std::string("[configuration]\nInMemoryDatabaseRebuilds=") +
                       (rebuild ? "Yes" : "No") + "\n");
    // The index of the previous pass was destroyed at the end of its loop body, so its file can be
    // deleted. In the first pass there is none, which remove accepts.
    fs::remove(DbFile("idx"));
    auto index = Open();
    index->CountStatements();
    index->InsertToDisk(MakeRecord("C:\\1"));
    index->InsertToDisk(MakeRecord("C:\\2"));
    // With a rebuild table the new rows are invisible in file_info until Sync merges them; without
    // one both are there at once.
    EXPECT_EQ(index->Paths().size(), rebuild ? 0u : 2u);
    index->Sync();
    EXPECT_EQ(index->Paths().size(), 2u);
    // The counts tell the two ways apart: two direct inserts, or two inserts into the rebuild
    // table followed by one merging statement.
    EXPECT_EQ(index->Statements("INTO file_info VALUES"), rebuild ? 0u : 2u);
    EXPECT_EQ(index->Statements("INTO file_info_rebuild VALUES"), rebuild ? 2u : 0u);
    EXPECT_EQ(index->Statements("INTO file_info SELECT * FROM file_info_rebuild"),
              rebuild ? 1u : 0u);
    // After the merge a further record starts a rebuild table again.
    index->InsertToDisk(MakeRecord("C:\\3"));
    index->Sync();
    EXPECT_EQ(index->Paths().size(), 3u);
  }
}

TEST_F(FileIndexTest, DestroyingWithoutASyncLosesTheMemoryRows) {
  {
    auto index = Open();
    // Id 9 would let a Sync write this row to the file, so its loss shows that the destructor does
    // not sync.
    index->Add(MakeRecord("C:\\acked", 9));
  }
  auto index = Open();
  EXPECT_FALSE(index->Find(MakeRecord("C:\\acked")));
}

// --- removals ---

TEST_F(FileIndexTest, FoldersRemoveTheirOwnRowAndTheRowsBelowThemOnly) {
  auto index = Open();
  // The neighbours are chosen to catch loose matching: an underscore is a wildcard in LIKE, A_B
  // differs in case, and a_bc shares only the prefix. The character ] directly follows the
  // backslash in ASCII, so C:\a_b] lies just past the end of the folder's range.
  for (const char* path : {"C:\\a_b", "C:\\a_b\\", "C:\\a_b\\x", "C:\\a_b\\d\\y", "C:\\a_bc\\x",
                           "C:\\axb\\y", "C:\\A_B\\x", "C:\\a_b]"})
    index->InsertToDisk(MakeRecord(path, 1));
  index->Sync();
  // Queued with a trailing backslash, the folder still removes its row without one, along with its
  // row that has one.
  index->QueueRemove("C:\\a_b\\", true);
  index->ProcessRemoves();
  EXPECT_EQ(index->Paths(),
            (std::vector<std::string>{"C:\\A_B\\x", "C:\\a_b]", "C:\\a_bc\\x", "C:\\axb\\y"}));
}

TEST_F(FileIndexTest, NestedFoldersAndFilesBelowThemShareOneStatement) {
  auto index = Open();
  // C:\a covers everything listed here except C:\z.
  for (const char* path : {"C:\\a", "C:\\a\\b", "C:\\a\\b\\c", "C:\\a\\x.txt", "C:\\z"})
    index->InsertToDisk(MakeRecord(path, 1));
  index->Sync();
  index->Update(MakeRecord("C:\\a\\x.txt", 0));  // memory rows of removed paths stay
  index->CountStatements();
  // The second folder and the file lie below the first folder, so they need no statement of their
  // own. The two counts check that the one DELETE is for C:\a and that there is no other.
  index->QueueRemove("C:\\a", true);
  index->QueueRemove("C:\\a\\b", true);
  index->QueueRemove("C:\\a\\x.txt", false);
  TraceCapture trace({SQLITE});
  index->ProcessRemoves();
  EXPECT_EQ(index->Statements("DELETE FROM file_info WHERE path = 'C:\\a' OR"), 1u);
  EXPECT_EQ(index->Statements("DELETE FROM file_info"), 1u);
  EXPECT_EQ(index->Paths(), std::vector<std::string>{"C:\\z"});
  EXPECT_EQ(index->Paths("temp_file_info"), std::vector<std::string>{"C:\\a\\x.txt"});

  // Nothing waits now; a folder queued again is processed again.
  index->ProcessRemoves();
  EXPECT_TRUE(trace.Contains("No files or paths to remove, skipping ProcessRemoves()"));
  index->InsertToDisk(MakeRecord("C:\\z\\again", 1));
  index->Sync();
  // The queue must forget what it has processed: C:\z is removed together with the row below it,
  // although batches have run before.
  index->QueueRemove("C:\\z", true);
  index->ProcessRemoves();
  EXPECT_TRUE(index->Paths().empty());
}

TEST_F(FileIndexTest, TheFileQueueFlushesWhenFull) {
  auto index = Open();
  // One transaction around the 8193 inserts saves a commit for each of them.
  index->Raw("BEGIN");
  for (int i = 0; i < 8193; ++i)
    index->Raw("INSERT INTO file_info VALUES ('C:\\f\\" + std::to_string(i) +
               "', 1, 1, 1, 1, 'h')");
  index->Raw("COMMIT");
  index->CountStatements();
  // Exactly 8192 files fit: with the queue full, nothing has been deleted yet.
  for (int i = 0; i < 8192; ++i) index->QueueRemove("C:\\f\\" + std::to_string(i), false);
  EXPECT_EQ(index->Statements("DELETE"), 0u);
  // One file more makes the queue empty itself first. The 8192 waiting files are deleted, and the
  // new one waits until ProcessRemoves.
  index->QueueRemove("C:\\f\\8192", false);
  EXPECT_EQ(index->Statements("DELETE FROM file_info WHERE path ="), 8192u);
  EXPECT_EQ(index->Paths(), std::vector<std::string>{"C:\\f\\8192"});
  index->ProcessRemoves();
  EXPECT_TRUE(index->Paths().empty());
}

// A folder emptied and filled again under the same names: the rows written
// below it after its removal go with their own removals.
TEST_F(FileIndexTest, RowsWrittenBelowARemovedFolderGoWithTheirOwnRemovals) {
  auto index = Open();
  for (const char* path : {"C:\\d", "C:\\d\\x", "C:\\d\\sub\\y"})
    index->InsertToDisk(MakeRecord(path, 1));
  index->Sync();
  index->QueueRemove("C:\\d", true);
  index->ProcessRemoves();
  EXPECT_TRUE(index->Paths().empty());

  for (const char* path : {"C:\\d", "C:\\d\\x", "C:\\d\\sub", "C:\\d\\sub\\y", "C:\\d\\keep"})
    index->InsertToDisk(MakeRecord(path, 2));
  index->Sync();
  // C:\d was removed by the batch above and has been written again since. If the index still took
  // it as covering what lies below it, these two removals might be dropped as already done, or
  // C:\d\keep might go with them.
  index->QueueRemove("C:\\d\\x", false);
  index->QueueRemove("C:\\d\\sub", true);
  index->ProcessRemoves();
  EXPECT_EQ(index->Paths(), (std::vector<std::string>{"C:\\d", "C:\\d\\keep"}));
}

// --- the removal report ---

TEST_F(FileIndexTest, TheRemovalReportKeepsCurrentAndSelectedRecords) {
  YObjectContext& context = Context();
  // Selects everything below C:\data, so a missing selection explains a report only for
  // C:\other\y.
  context.m_pathFilter.Add(std::make_shared<TQ::YFileDescriptor>("C:\\data\\", "*", true, false),
                           false, TQ::YNullable<bool>());
  // This path lies inside the selection as well; the exclusion from all schedules has to outweigh
  // it.
  object_->excludedFromAll.insert("C:\\data\\gone");
  struct Case {
    const char* path;
    uint64_t session;
    uint32_t reason;
    bool reported;
  } cases[] = {
      {"C:\\data\\x", 100, 0, false},  // this session
      {"C:\\data\\x", 100, 2, false},
      {"C:\\data\\x", 99, 0, true},  // reasons 0 and 1 report any other record
      {"C:\\data\\x", 99, 1, true},
      {"C:\\data\\x", 99, 2, false},    // still selected
      {"C:\\", 99, 2, false},           // selections on the volume
      {"C:\\data\\gone", 99, 2, true},  // excluded from all schedules
      {"C:\\other\\y", 99, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " reason " + std::to_string(c.reason));
    Pieces().pieces.clear();
    TraceCapture trace({VAM_FSTORE});
    Record record = MakeRecord(c.path, 0x1234567890ull, c.session);
    // The qualified call goes past the override in IndexObject, so the decision tested is that of
    // the base class.
    EXPECT_EQ(object_->YObjectBase::ReportRemovedFile(context_, record,
                                                      IVamDatabase::RemoveReason(c.reason)),
              c.reported);
    // The return value and the piece must agree: a record that is kept must not be sent as
    // removed.
    EXPECT_EQ(Pieces().pieces.size(), c.reported ? 1u : 0u);
    // The session of the running backup is checked first, whatever the reason: such a record was
    // written in this session and stays.
    if (c.session == 100) {
      EXPECT_TRUE(trace.Contains(std::string("Session times match, not removing ") + c.path));
    }
    if (c.reported) {
      EXPECT_TRUE(trace.Contains(std::string("Detected removed file key: ") + c.path +
                                 " record: " + record.ToString().c_str()));
    }
  }
}

TEST_F(FileIndexTest, TheRemovalPieceCarriesOnlyItsOwnFields) {
  YObjectContext& context = Context();
  // A longer piece left in the buffer must not show through.
  context.m_piecesHeader.Resize(600, false);
  // Fills the reused buffer with a pattern, so that a header field left unset would show 0x77
  // bytes.
  std::memset(static_cast<unsigned char*>(context.m_piecesHeader), 0x77, 600);
  // This call uses up a sequence id itself, so the piece gets the next one.
  const uint64_t sequence = context.m_headerManager.GetNextSequenceId();
  // The accented letter takes two bytes in UTF-8, so lengths in bytes and in characters differ.
  // The id has more than 32 bits; its low half is the 0xFFFFFFFF expected in the header.
  ASSERT_TRUE(object_->YObjectBase::ReportRemovedFile(context_, MakeRecord("C:\\é", 0x1FFFFFFFF, 1),
                                                      IVamDatabase::FileMissing));
  ASSERT_EQ(Pieces().pieces.size(), 1u);
  const std::vector<uint8_t>& bytes = Pieces().pieces[0];
  const std::string path = "C:\\é";
  // 76 bytes of header, the path and a closing zero: with the five bytes of this path that makes
  // 82.
  ASSERT_EQ(bytes.size(), 77 + path.size());
  _tagVAM_PIECE_HDR header;
  // Copied out instead of cast, because the byte vector promises no alignment for the header.
  std::memcpy(&header, bytes.data(), sizeof header);
  EXPECT_EQ(header.magic, uint32_t(VAM_PIECE_MAGIC));
  EXPECT_EQ(header.type, 6u);
  EXPECT_EQ(header.size, 77 + path.size());
  EXPECT_EQ(header.streamNumber, 0u);
  EXPECT_EQ(header.groupId, 0xFFFFFFFFu);
  EXPECT_EQ(header.flags, 0u);
  EXPECT_EQ(header.databaseId, 0xFFFFFFFFu);
  EXPECT_EQ(header.association, VAM_PIECE_NO_ASSOCIATION);
  EXPECT_EQ(header.sequenceId, sequence + 1);
  EXPECT_EQ(header.dataType, 0xFFFFFFFFu);
  EXPECT_EQ(header.streamType, 0u);
  EXPECT_EQ(header.skippedLength, 0u);
  EXPECT_EQ(header.offset, 0u);
  EXPECT_EQ(header.skip, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 76)), path);
  EXPECT_EQ(bytes.back(), 0);
}

// --- procedures ---

TEST_F(FileIndexTest, RemovedFilesGoOnlyWhenReportedAndWithTheCommit) {
  YObjectContext& context = Context();
  Insert({"C:\\old1", "C:\\old2", "C:\\old3"}, 1);
  Insert({"C:\\now"}, 100);
  // Only C:\old2 is reported. The search inside the function also shows that the index can be used
  // while the scan is running.
  object_->report = [this](const Record& record) {
    // Still there while the scan runs.
    EXPECT_TRUE(index_->Find(MakeRecord("C:\\old2")));
    return record.path == "C:\\old2";
  };
  TraceCapture trace({VAM_FSTORE_PERFORMANCE});
  // The scan leaves out records of the given session: C:\now has session 100, so three of the four
  // rows are examined.
  YVamDatabaseProcedures::ProcessRemovedFiles(&context, 100);
  // The reported record waits for the commit: an agent that ends first
  // finds and reports it again.
  EXPECT_EQ(index_->Paths(),
            (std::vector<std::string>{"C:\\now", "C:\\old1", "C:\\old2", "C:\\old3"}));
  YVamDatabaseProcedures::SyncDatabase(&context);
  EXPECT_EQ(index_->Paths().size(), 4u) << "a sync before the commit keeps it";
  // Releases the removals that were held back, so that the next sync carries them out.
  index_->HoldRemoves(false);
  YVamDatabaseProcedures::SyncDatabase(&context);
  EXPECT_EQ(index_->Paths(), (std::vector<std::string>{"C:\\now", "C:\\old1", "C:\\old3"}));
  EXPECT_EQ(object_->reasons, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(trace.Contains("Scanned 3 file_info records and removed 1 of them."));
  EXPECT_TRUE(trace.Contains("Remaining Step() stats: "));

  object_->reasons.clear();
  // All rows left now have session 1, so a scan for session 1 has nothing to examine. The trace
  // then has figures for the first step only.
  index_->Raw("DELETE FROM file_info WHERE backupSessionTime = 100");
  TraceCapture empty({VAM_FSTORE_PERFORMANCE});
  YVamDatabaseProcedures::ProcessRemovedFiles(&context, 1);
  EXPECT_TRUE(empty.Contains("Scanned 0 file_info records and removed 0 of them."));
  EXPECT_TRUE(empty.Contains("First Step() stats: "));
  EXPECT_FALSE(empty.Contains("Remaining Step() stats: "));
  EXPECT_TRUE(object_->reasons.empty());
}

TEST_F(FileIndexTest, UncommittedSequenceIdsAreDropped) {
  YObjectContext& context = Context();
  // The ids lie on both sides of the limit and on it. Only larger ones go, so 101 is removed and
  // 100 stays.
  for (uint64_t sequence : {0, 50, 100, 101})
    index_->InsertToDisk(MakeRecord("C:\\s" + std::to_string(sequence), 1, 1, sequence));
  index_->Sync();
  YVamDatabaseProcedures::RemoveFileWhereSequenceId(&context, 100);
  // The order is that of the text, which puts s100 before s50.
  EXPECT_EQ(index_->Paths(), (std::vector<std::string>{"C:\\s0", "C:\\s100", "C:\\s50"}));
  TraceCapture trace({VAM_FSTORE_PERFORMANCE});
  // With a limit of 0 the rows with 50 and 100 go, which makes the two in the trace; the row with
  // id 0 is not larger and stays.
  YVamDatabaseProcedures::RemoveFileWhereSequenceId(&context, 0);
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\s0"});
  EXPECT_TRUE(trace.Contains("Count of file_info records to be removed: 2"));
}

TEST_F(FileIndexTest, RemoveAllRecordsLeavesAnEmptyIndex) {
  YObjectContext& context = Context();
  Insert({"C:\\x"});
  index_->Add(MakeRecord("C:\\mem"));
  index_->InsertToDisk(MakeRecord("C:\\rebuilt"));  // a rebuild table not merged yet
  YVamDatabaseProcedures::RemoveAllRecords(&context);
  EXPECT_TRUE(index_->Paths().empty());
  EXPECT_TRUE(index_->Paths("temp_file_info").empty());
  // The index goes on: the next records and syncs work on the new file.
  index_->InsertToDisk(MakeRecord("C:\\after"));
  YVamDatabaseProcedures::SyncDatabase(&context);
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\after"});
  // Emptying the index on purpose must not be reported as corruption.
  EXPECT_TRUE(corruptTexts_.empty());
}

TEST_F(FileIndexTest, IteratePathVisitsOnlyWhatLiesBelowTheFolderLiterally) {
  YObjectContext& context = Context();
  // The names contain characters that a pattern search could take for wildcards or for an escape:
  // the underscore, the percent sign and the caret. Each has a neighbour that only a wrong match
  // would visit.
  Insert({"C:\\a_b", "C:\\a_b\\x", "C:\\a_b\\s\\y", "C:\\axb\\y", "C:\\a_bc\\z", "C:\\A_B\\w",
          "C:\\50%\\y", "C:\\50x\\y", "C:\\5^\\q", "C:\\5^x\\q"});
  struct Case {
    const char* folder;
    std::vector<std::string> visited;
  } cases[] = {
      {"C:\\a_b", {"C:\\a_b\\s\\y", "C:\\a_b\\x"}},
      {"C:\\a_b\\", {"C:\\a_b\\s\\y", "C:\\a_b\\x"}},
      {"C:\\50%", {"C:\\50%\\y"}},
      {"C:\\5^", {"C:\\5^\\q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> visited;
    YVamDatabaseProcedures::IteratePath(&context, c.folder, [&](const TQ::YString& path) {
      visited.push_back(path);
      // False leaves the record in the index, so the cases do not disturb each other.
      return false;
    });
    // The order of the visits is not part of what is tested, so both sides are compared sorted.
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, c.visited);
  }
  // True queues the removal for the next sync.
  YVamDatabaseProcedures::IteratePath(&context, "C:\\a_b",
                                      [](const TQ::YString& path) { return path == "C:\\a_b\\x"; });
  EXPECT_TRUE(index_->Find(MakeRecord("C:\\a_b\\x")));
  // Unlike the removals found by ProcessRemovedFiles, this one goes with the next sync, without
  // HoldRemoves being called first.
  YVamDatabaseProcedures::SyncDatabase(&context);
  EXPECT_FALSE(index_->Find(MakeRecord("C:\\a_b\\x")));
  EXPECT_TRUE(index_->Find(MakeRecord("C:\\a_b\\s\\y")));
}

TEST_F(FileIndexTest, IterateVolumesGivesDriveRootsThenGuidRoots) {
  YObjectContext& context = Context();
  // Inserted out of order and mixed with rows that are not roots: a file on each kind of volume,
  // and CD:\, whose two letters are no drive.
  Insert({"\\\\?\\Volume{b}\\", "D:\\", "\\\\?\\Volume{a}\\", "C:\\", "C:\\x", "CD:\\",
          "\\\\?\\Volume{a}\\f"});
  std::vector<std::string> visited;
  YVamDatabaseProcedures::IterateVolumes(&context, [&](const TQ::YString& path) {
    visited.push_back(path);
    // True queues the record for removal, here for D: only; the sync below carries it out.
    return path == "D:\\";
  });
  EXPECT_EQ(visited,
            (std::vector<std::string>{"C:\\", "D:\\", "\\\\?\\Volume{a}\\", "\\\\?\\Volume{b}\\"}));
  YVamDatabaseProcedures::SyncDatabase(&context);
  EXPECT_FALSE(index_->Find(MakeRecord("D:\\")));
}

TEST_F(FileIndexTest, ExclusionsRemoveMatchingRecordsAndSignalThem) {
  struct Case {
    const char* name;
    bool recursive;
    const char* spec;
    std::vector<std::string> removed;
  } cases[] = {
      {"non-recursive", false, "*.tmp", {"C:\\d\\a.tmp"}},
      {"recursive", true, "*.tmp", {"C:\\d\\a.tmp", "C:\\d\\s\\b.tmp"}},
      {"other case", true, "*.TMP", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YObjectContext& context = Context();
    // C:\dd shares only the first letters with the excluded folder, and keep.txt fails the
    // pattern.
    Insert({"C:\\d\\a.tmp", "C:\\d\\s\\b.tmp", "C:\\dd\\c.tmp", "C:\\d\\keep.txt"});
    const TQ::YFileSelection selection(
        std::make_shared<TQ::YFileDescriptor>("C:\\d", c.spec, c.recursive, false), true);
    YVamDatabaseProcedures::ApplyExclusion(&context, selection);
    YVamDatabaseProcedures::SyncDatabase(&context);
    std::vector<std::string> gone;
    for (const char* path : {"C:\\d\\a.tmp", "C:\\d\\s\\b.tmp", "C:\\dd\\c.tmp", "C:\\d\\keep.txt"})
      if (!index_->Find(MakeRecord(path))) gone.push_back(path);
    EXPECT_EQ(gone, c.removed);
    std::vector<std::string> signalled;
    for (const std::vector<uint8_t>& piece : Pieces().pieces) {
      _tagVAM_PIECE_HDR header;
      std::memcpy(&header, piece.data(), sizeof header);
      // Other pieces are passed over. The path follows the header as text ended by a zero, so it
      // can be read straight from there.
      if (header.type == VAM_PIECE_TYPE_INFO_FILE_EXCLUDED)
        signalled.push_back(reinterpret_cast<const char*>(piece.data() + sizeof header));
    }
    // Each record removed by the exclusion is also signalled, in the same order, and nothing else
    // is.
    EXPECT_EQ(signalled, c.removed);
    Forget();
    // Possible only after Forget has closed the index; the next case then starts with an empty
    // file.
    fs::remove(DbFile("idx"));
  }
}

TEST_F(FileIndexTest, AFolderWithWildcardsInItsNameMatchesOnlyItself) {
  YObjectContext& context = Context();
  // Read as a pattern, [d] would match the folder d, and * would match each of the three. Only
  // C:\d\b.tmp may remain, since both odd names exist literally.
  Insert({"C:\\[d]\\a.tmp", "C:\\d\\b.tmp", "C:\\*\\c.tmp"});
  for (const char* folder : {"C:\\[d]", "C:\\*"}) {
    const TQ::YFileSelection selection(
        std::make_shared<TQ::YFileDescriptor>(folder, "*.tmp", true, false), true);
    YVamDatabaseProcedures::ApplyExclusion(&context, selection);
  }
  YVamDatabaseProcedures::SyncDatabase(&context);
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\d\\b.tmp"});
}

// --- compaction ---

TEST_F(FileIndexTest, CompactionRunsFromTheThresholdOnAndLogsAFailure) {
  // The filler leaves about half the pages free; "=" stands for a
  // threshold of exactly that fraction.
  struct Case {
    const char* config;
    bool compacts;
  } cases[] = {
      {"", true},
      {"[debug]\ndisableDatabaseCompact=Yes\ndatabaseCompactFragmentationThreshold=0\n", false},
      {"[debug]\ndatabaseCompactFragmentationThreshold=0\n", true},
      {"[debug]\ndatabaseCompactFragmentationThreshold=1.5\n", false},
      {"[debug]\ndatabaseCompactFragmentationThreshold=0.9\n", false},
      {"[debug]\ndatabaseCompactFragmentationThreshold=many\n", true},
      {"=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    fs::remove(DbFile("idx"));
    auto index = Open();
    index->Raw("CREATE TABLE filler(x)");
    index->Raw("BEGIN");
    for (int i = 0; i < 200; ++i) index->Raw("INSERT INTO filler VALUES (randomblob(2000))");
    index->Raw("COMMIT");
    // Deleting the first half of the rows frees their pages inside the file without making it
    // shorter.
    index->Raw("DELETE FROM filler WHERE rowid <= 100");
    const double before = index->GetFragmentation();
    // The bounds keep the cases meaningful: with 0.9 or more, the case with that threshold would
    // compact after all.
    ASSERT_GT(before, 0.4);
    ASSERT_LT(before, 0.9);
    if (std::string(c.config) == "=") {
      char exact[64];
      // 17 significant digits are enough to read back the same double, so the threshold equals the
      // measured value. The case expects compaction, so reaching the threshold is sufficient.
      std::snprintf(exact, sizeof exact, "%.17g", before);
      WriteConfiguration(std::string("[debug]\ndatabaseCompactFragmentationThreshold=") + exact +
                         "\n");
    } else {
      WriteConfiguration(c.config);
    }
    TraceCapture trace;
    YVamDatabaseProcedures::CompactDatabase(index);
    EXPECT_EQ(trace.Contains("' fragmented, compacting: "), c.compacts);
    EXPECT_EQ(trace.Contains("' compact complete: 0"), c.compacts);
    // The trace alone could mislead, so the fragmentation is measured again: it drops exactly when
    // compaction is expected.
    EXPECT_EQ(index->GetFragmentation() < before, c.compacts);
  }

  fs::remove(DbFile("idx"));
  auto index = Open();
  // A VACUUM that fails (a statement is still reading) is only logged.
  WriteConfiguration("[debug]\ndatabaseCompactFragmentationThreshold=0\n");
  index->Raw("CREATE TABLE t(x)");
  index->Raw("INSERT INTO t VALUES (1), (2)");
  TQ::YSqliteDb::YQuery reading(*index, "SELECT x FROM t");
  // The query has delivered a row and is not finished. SQLite refuses to VACUUM while a statement
  // is active on the connection.
  ASSERT_FALSE(reading.Step());
  TraceCapture trace;
  YVamDatabaseProcedures::CompactDatabase(index);
  EXPECT_TRUE(
      trace.Contains("Failed to compact database '" + std::string(index->GetPath()) + "': "));
  // A null index must be accepted without an error.
  YVamDatabaseProcedures::CompactDatabase(nullptr);
}
