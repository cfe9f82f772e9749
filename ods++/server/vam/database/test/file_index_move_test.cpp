// Where the file index lives: kept while its volume has room, moved to the
// fixed volume with the most room otherwise (or when forced), back to the
// database folder once that has room, and kept whole when a move fails.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/database/y_vam_database.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "platform/file_system.h"
#include "platform/machine.h"
#include "platform/test/support/free_space.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/util/util_wrappers.h"
#include "sup/config/path_map.h"
#include "sup/test/support/trace_capture.h"

namespace fs = std::filesystem;
using Record = YVamDatabase::YFileRecord;

namespace {

constexpr uint64_t kGiB = FreeSpace::kGiB;
constexpr uint64_t kMiB = FreeSpace::kMiB;

// The index with its connection open to the test.
class MovingIndex : public YVamDatabase {
 public:
  using YVamDatabase::YVamDatabase;
  // Rows of a table of the open connection for one path.
  int Rows(const std::string& table, const std::string& path) {
    // The table name cannot be a bound parameter in SQL, so it is pasted into the text; only the
    // path is bound. Running on the index's own connection lets it count rows of temp_file_info,
    // which another connection could not see.
    TQ::YSqliteDb::YQuery query(this, "SELECT COUNT(*) FROM " + table + " WHERE path = ?");
    query.BindString(path.c_str());
    // COUNT(*) yields exactly one row even when nothing matches, so the result of Step is not
    // needed here.
    query.Step();
    return static_cast<int>(query.GetFieldValueDword(0));
  }
  // The paths of file_info through the index's own connection.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    // Step returns false while it delivers a row and true at the end, hence the negated loop. The
    // ordering lets tests compare against a fixed list.
    TQ::YSqliteDb::YQuery query(this, "SELECT path FROM file_info ORDER BY path");
    while (!query.Step()) paths.push_back(query.GetFieldValue(0).c_str());
    return paths;
  }
  bool HasTable(const std::string& name) {
    // sqlite_master describes the main database only, so this answers for tables kept in the file
    // and not for temporary ones.
    TQ::YSqliteDb::YQuery query(this, "SELECT name FROM sqlite_master WHERE name = ?");
    query.BindString(name.c_str());
    return !query.Step();
  }
};

// The databaseId decides a record's fate: Sync moves rows with a nonzero id from memory to
// file_info and leaves those with 0 in memory. The other values are fixed so that tests can
// recognise them again, such as sequenceId 3.
Record MakeRecord(const std::string& path, uint64_t databaseId) {
  Record record;
  record.path = path.c_str();
  record.backupSessionTime = 7;
  record.sequenceId = 3;
  record.metadataSize = 10;
  record.databaseId = databaseId;
  record.metadataHash = "hash";
  return record;
}

// Refuses every file opened below a folder whose path holds the text.
class RefusedFiles : public platform::FileSystemWrapper {
 public:
  explicit RefusedFiles(std::string part)
      : FileSystemWrapper(platform::PosixFileSystem()), part_(std::move(part)) {
    // The wrapper is in force from construction to destruction, so the scope of the object bounds
    // the failure. The destructor passes nullptr instead of an earlier wrapper, so two of these
    // should not be nested.
    platform::SetFiles(this);
  }
  ~RefusedFiles() override { platform::SetFiles(nullptr); }
  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    // The text is searched in the path as the caller passes it, in Windows form. A part ending in
    // a backslash matches files inside a folder but not the folder itself, so the folder can still
    // be created.
    if (path.find(part_) != std::string::npos) return ERROR_ACCESS_DENIED;
    return FileSystemWrapper::CreateFile(path, access, share, disposition, flags, handle);
  }

 private:
  std::string part_;
};

// The rows of file_info in a closed database file, read by SQLite itself.
std::vector<std::string> FilePaths(const fs::path& file) {
  std::vector<std::string> paths;
  sqlite3* db = nullptr;
  // Opening read-only never creates a file, so a missing database gives an empty list instead of a
  // new empty file.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "SELECT path FROM file_info ORDER BY path",
        [](void* out, int, char** values, char**) {
          // The lambda captures nothing so that it converts to SQLite's C callback; the result
          // vector travels through the void pointer. The path column is NOT NULL, so values[0] can
          // be used unchecked.
          static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
          return 0;
        },
        &paths, nullptr);
  // SQLite can hand out a handle even when opening fails, so the close runs on both paths.
  sqlite3_close(db);
  return paths;
}

}  // namespace

// C: and D: fixed, E: removable, N: remote, "Data" fixed without a letter;
// the database folder on the host root Z:, which machine.ini does not offer.
class FileIndexMoveTest : public VamSuite {
 protected:
  // Leftovers of earlier tests go first, then the machine is described and reloaded, and only then
  // are the database folder and the free space set. Tests open the index after all of this,
  // because construction already looks at the configuration and at the free space.
  void SetUp() override {
    VamSuite::SetUp();
    const fs::path root = LibraryMachine::root();
    for (const char* dir : {"C", "D", "E", "N", "Data", "zdb"}) {
      fs::remove_all(root / dir / (Product() + " Database"));
      fs::create_directories(root / dir);
    }
    fs::remove_all(root / "zdb");
    fs::create_directories(root / "zdb");
    // Some tests put the database folder on C:\App\index, which the folder cleanup above does not
    // reach.
    fs::remove(root / "C" / "App" / "index" / "idx.db");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reload below reads the file.
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\nE=E\nN=N\n"
           "[volume:E]\ntype=removable\n[volume:N]\ntype=remote\n[volume:Data]\n";
    platform::ReloadMachine();
    // Builds the Windows form of a host path: a root of /tmp/m gives Z:\tmp\m\zdb once the slashes
    // are turned.
    folder_ = "Z:" + root.string() + "/zdb";
    for (char& c : folder_)
      if (c == '/') c = '\\';
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, folder_.c_str()), 0u);
    WriteConfiguration("");
    // With these defaults the index stays on Z:, since 2 GiB is above the limit of one, and a move
    // picks D: with 20 GiB over C: with 10.
    Free("Z", 2 * kGiB);
    Free("C", 10 * kGiB);
    Free("D", 20 * kGiB);
    Free("Data", 0);
  }
  void TearDown() override {
    // The connection has to close before the suite takes down the environment the index works in.
    index_.reset();
    VamSuite::TearDown();
  }

  static std::string Product() { return TQ::YUtil::ExpandMacros("$product$"); }
  // The host directory of a volume: "Z" is the host root.
  void Free(const std::string& volume, uint64_t bytes) {
    free_.Set(volume == "Z" ? "/" : (LibraryMachine::root() / volume).string(), bytes);
  }
  std::string DefaultPath() const { return folder_ + "\\idx.db"; }
  // The root must end in a backslash, as in "D:\\", because nothing is inserted between it and the
  // product name.
  static std::string MovedPath(const std::string& root) {
    return root + Product() + " Database\\idx.db";
  }
  static fs::path Host(const std::string& windowsPath) {
    std::string host;
    EXPECT_EQ(platform::ToHostPath(windowsPath, &host), 0u) << windowsPath;
    return host;
  }
  // The fileStores entry named after the index, read through a fresh profile so that a value the
  // index has just written is seen. An empty text means that no place was recorded.
  static std::string Key() { return TQ::YProfile().GetString("fileStores", "idx", "").c_str(); }
  std::shared_ptr<MovingIndex> Open() {
    return std::make_shared<MovingIndex>("idx", [](const TQ::YString&) {});
  }
  // An index with one acknowledged row on disk and one row in memory.
  void OpenWithRows() {
    // The order matters: the row with id 5 is synced to the file before the row with id 0 is
    // added. The second row exists only in memory, so a move has to carry it over, while closing
    // the index loses it.
    index_ = Open();
    index_->Update(MakeRecord("C:\\acked", 5));
    index_->Sync();
    index_->Add(MakeRecord("C:\\pending", 0));
  }
  static uint32_t Attributes(const std::string& windowsPath) {
    uint32_t attributes = 0;
    EXPECT_EQ(platform::Files()->GetAttributes(windowsPath, &attributes), 0u);
    return attributes;
  }

  FreeSpace free_;
  std::string folder_;
  std::shared_ptr<MovingIndex> index_;
};

TEST_F(FileIndexMoveTest, AVolumeWithAGibibyteFreeKeepsTheIndex) {
  // 1024 MiB is exactly one GiB and still counts as enough; the next test uses 1023 MiB to show
  // the other side of the limit.
  Free("Z", 1024 * kMiB);
  OpenWithRows();
  EXPECT_EQ(index_->CheckDatabasePath(false), "");
  EXPECT_EQ(index_->GetPath(), DefaultPath());
  EXPECT_FALSE(index_->IsMoved());
  EXPECT_EQ(Key(), "");
}

TEST_F(FileIndexMoveTest, AShortVolumeMovesTheIndexWithItsRowsToTheLargestFixedVolume) {
  // The index is opened while Z: still has room, since construction checks the space too and would
  // move it before the trace starts.
  OpenWithRows();
  Free("Z", 1023 * kMiB);
  // Both decoys have five times the room of D:, so choosing by size alone would pick one of them.
  Free("E", 100 * kGiB);  // removable
  Free("N", 100 * kGiB);  // remote
  TraceCapture trace;
  const std::string moved = MovedPath("D:\\");
  ASSERT_EQ(index_->CheckDatabasePath(false), moved);
  EXPECT_TRUE(
      trace.Contains("Moving database from \"" + DefaultPath() + "\" to \"" + moved + "\""));
  EXPECT_TRUE(index_->IsMoved());
  EXPECT_EQ(index_->GetPath(), moved);
  EXPECT_EQ(index_->GetDatabasePath(), moved);
  EXPECT_EQ(Key(), moved);
  EXPECT_FALSE(fs::exists(Host(DefaultPath())));
  const uint32_t hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  EXPECT_EQ(Attributes("D:\\" + Product() + " Database") & hiddenSystem, hiddenSystem);

  // The acknowledged row is in the file; the pending one still in memory,
  // whose key on path makes an update replace it.
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\acked"});
  // Find also looks at the memory rows, so the pending record is found although the file does not
  // have it.
  Record out;
  ASSERT_TRUE(index_->Find("C:\\pending", out));
  EXPECT_EQ(out.sequenceId, 3u);
  // Id 9 acknowledges the record, so the later Sync writes it to the moved file. A count of 1 and
  // the refused Add show that the unique key on path came along with the memory table.
  index_->Update(MakeRecord("C:\\pending", 9));
  EXPECT_EQ(index_->Rows("temp_file_info", "C:\\pending"), 1);
  EXPECT_THROW(index_->Add(MakeRecord("C:\\pending", 0)), TQ::YError);
  index_->Sync();
  // The index is closed first, so that the separate SQLite connection reads what really reached
  // the file.
  index_.reset();
  EXPECT_EQ(FilePaths(Host(moved)), (std::vector<std::string>{"C:\\acked", "C:\\pending"}));
}

TEST_F(FileIndexMoveTest, AVolumeWhoseFreeSpaceCannotBeReadIsNoTarget) {
  OpenWithRows();
  Free("Z", 0);
  // One volume whose space cannot be read must not end the search; D: is still found.
  free_.Fail((LibraryMachine::root() / "C").string());
  EXPECT_EQ(index_->CheckDatabasePath(false), MovedPath("D:\\"));
}

// A walk's query stays on the connection it was prepared on: the check
// leaves the index where it is until the walk has ended.
TEST_F(FileIndexMoveTest, AMoveWaitsForTheEndOfARunningWalk) {
  OpenWithRows();
  Free("Z", 0);
  {
    // The walk lasts until the end of this block. Although Z: has no space left, the check returns
    // an empty text, its sign for no move, and the same call succeeds once the walk is gone.
    const YVamDatabase::YWalk walk(*index_);
    EXPECT_EQ(index_->CheckDatabasePath(false), "");
    EXPECT_FALSE(index_->IsMoved());
  }
  EXPECT_EQ(index_->CheckDatabasePath(false), MovedPath("D:\\"));
}

TEST_F(FileIndexMoveTest, TheTargetIsTheFixedVolumeWithTheMostRoomBeyondTheFile) {
  // A target needs room for the file plus 4 GiB, so exactly 4 GiB is too little, as the last two
  // rows show. In the third, only the 5 GiB of the volume without a letter are enough.
  const struct {
    const char* name;
    uint64_t c, d, data;
    std::function<std::string()> target;  // empty text: no volume takes it
  } rows[] = {
      {"D: has more", 10 * kGiB, 20 * kGiB, 0, [] { return MovedPath("D:\\"); }},
      {"C: has more", 30 * kGiB, 20 * kGiB, 0, [] { return MovedPath("C:\\"); }},
      {"only a volume without a letter", 4 * kGiB, 4 * kGiB, 5 * kGiB,
       [] {
         platform::MachineVolume data;
         // A volume without a letter has no fixed root to write down here, so it is looked up by
         // its key and its name comes from the platform.
         for (const platform::MachineVolume& v : platform::MachineVolumes())
           if (v.key == "Data") data = v;
         return MovedPath(platform::VolumeName(data));
       }},
      {"no volume has the file and 4 GiB", 4 * kGiB, 4 * kGiB, 4 * kGiB,
       [] { return std::string(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The index must be closed before its folder is deleted, and the configuration emptied, or the
    // path recorded by the previous row's move would be opened again.
    index_.reset();
    WriteConfiguration("");
    fs::remove_all(LibraryMachine::root() / "zdb");
    fs::create_directories(LibraryMachine::root() / "zdb");
    // Z: has room during construction and none afterwards, so it is the explicit check below that
    // has to move the index.
    Free("Z", 2 * kGiB);
    index_ = Open();
    Free("Z", 0);
    Free("C", row.c);
    Free("D", row.d);
    Free("Data", row.data);
    const std::string target = row.target();
    if (target.empty()) {
      TraceCapture trace;
      try {
        index_->CheckDatabasePath(false);
        ADD_FAILURE() << "no error";
      } catch (const TQ::YError& error) {
        EXPECT_EQ(error.GetOriginalCcode(), 127u);
        EXPECT_EQ(std::string(error.GetInfo().GetString().c_str()),
                  "No free space for agent database");
      }
      EXPECT_TRUE(trace.Contains("Failed to find a suitable volume for the database"));
      EXPECT_EQ(index_->GetPath(), DefaultPath());
    } else {
      EXPECT_EQ(index_->CheckDatabasePath(false), target);
      EXPECT_TRUE(fs::exists(Host(target)));
    }
  }
}

TEST_F(FileIndexMoveTest, AForcedMoveTakesTheIndexAwayFromRoom) {
  // Z: has far more room than any other volume, so only the force can explain the move to D:.
  Free("Z", 100 * kGiB);
  OpenWithRows();
  EXPECT_EQ(index_->CheckDatabasePath(true), MovedPath("D:\\"));
  index_.reset();
  // Replaces the whole configuration with the moved path and the switch that forces a move at
  // construction.
  WriteConfiguration("[fileStores]\nidx=" + MovedPath("D:\\") +
                     "\n[debug]\nforceDatabaseMove=Yes\n");
  // C: now beats D: with 30 GiB against 20, so the forced move ends on a volume the index has not
  // been on yet.
  Free("C", 30 * kGiB);
  // Construction moves it back to the roomy default folder, and the forced
  // check right after takes it away again.
  index_ = Open();
  EXPECT_EQ(index_->GetPath(), MovedPath("C:\\"));
  EXPECT_FALSE(fs::exists(Host(MovedPath("D:\\"))));
  Record out;
  EXPECT_TRUE(index_->Find("C:\\acked", out));
}

TEST_F(FileIndexMoveTest, ConstructionFailsWhenNoVolumeTakesTheIndex) {
  // Z: is below the one GiB needed to stay, and C: and D: with one GiB each are below the 4 GiB a
  // target needs.
  Free("Z", 0);
  Free("C", 1 * kGiB);
  Free("D", 1 * kGiB);
  try {
    Open();
    ADD_FAILURE() << "no error";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetOriginalCcode(), 127u);
  }
}

TEST_F(FileIndexMoveTest, AFailedCopyKeepsTheOldFileKeyAndRows) {
  OpenWithRows();
  Free("Z", 0);
  // The folder on the target can be made, but no file in it can be opened, so the copy fails on
  // each volume. The traces show that C: is tried after D: has failed.
  RefusedFiles refused(Product() + " Database\\");
  TraceCapture trace;
  EXPECT_THROW(index_->CheckDatabasePath(false), TQ::YError);
  EXPECT_TRUE(trace.Contains("Failed to move database from " + DefaultPath() + "\" to \"" +
                             MovedPath("D:\\") + "\" Because: "));
  EXPECT_TRUE(trace.Contains("Failed to move database from " + DefaultPath() + "\" to \"" +
                             MovedPath("C:\\") + "\" Because: "));
  EXPECT_FALSE(index_->IsMoved());
  EXPECT_EQ(index_->GetPath(), DefaultPath());
  EXPECT_EQ(Key(), "");
  EXPECT_FALSE(fs::exists(Host(MovedPath("D:\\"))));
  Record out;
  ASSERT_TRUE(index_->Find("C:\\pending", out));
  // The memory rows must be back in their table, and the helper table on_disk_temporary must not
  // stay behind in the old file.
  EXPECT_EQ(index_->Rows("temp_file_info", "C:\\pending"), 1);
  EXPECT_FALSE(index_->HasTable("on_disk_temporary"));
  // The old connection must still be usable: id 8 acknowledges the record and the Sync writes it
  // to the file on Z:.
  index_->Update(MakeRecord("C:\\pending", 8));
  index_->Sync();
  EXPECT_EQ(index_->Paths(), (std::vector<std::string>{"C:\\acked", "C:\\pending"}));
}

TEST_F(FileIndexMoveTest, TheNextConstructionWithRoomMovesTheIndexBack) {
  OpenWithRows();
  Free("Z", 0);
  ASSERT_EQ(index_->CheckDatabasePath(false), MovedPath("D:\\"));
  index_.reset();

  // Without the room for the file and 4 GiB it stays where it went.
  Free("Z", 4 * kGiB);
  index_ = Open();
  EXPECT_EQ(index_->GetPath(), MovedPath("D:\\"));
  index_.reset();

  // A failed move back is only traced.
  Free("Z", 5 * kGiB);
  {
    // Only files in the default folder are refused, so the index can still be opened on D:.
    RefusedFiles refused(folder_ + "\\");
    TraceCapture trace;
    index_ = Open();
    EXPECT_TRUE(trace.Contains(
        "Failed to move the database back to the original path even though there was enough "
        "space on the disk: " +
        DefaultPath()));
    EXPECT_EQ(index_->GetPath(), MovedPath("D:\\"));
    // Closed while the refusal still holds, so that the next Open is a new attempt to move back.
    index_.reset();
  }

  TraceCapture trace;
  index_ = Open();
  EXPECT_EQ(index_->GetPath(), DefaultPath());
  // The key is not removed after the way back but holds the default path.
  EXPECT_EQ(Key(), DefaultPath());
  // The two questions differ: IsDatabasePathMoved compares the current path with the default one,
  // while IsMoved tells that this object has moved its file, here during construction.
  EXPECT_FALSE(index_->IsDatabasePathMoved());
  EXPECT_TRUE(index_->IsMoved());
  EXPECT_TRUE(trace.Contains("Moving database from \"" + MovedPath("D:\\") + "\" to \"" +
                             DefaultPath() + "\""));
  EXPECT_FALSE(fs::exists(Host(MovedPath("D:\\"))));
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\acked"});
}

TEST_F(FileIndexMoveTest, TheBestVolumeBeingTheDatabaseFoldersTakesTheIndexBackThere) {
  // The database folder now lies on a volume that is itself a candidate. When that volume wins,
  // the index goes to the folder itself and not to a product folder on C:.
  ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\App\\index"), 0u);
  // One GiB is just enough for the index to be created and stay on C:.
  Free("C", 1 * kGiB);
  OpenWithRows();
  ASSERT_EQ(index_->GetPath(), "C:\\App\\index\\idx.db");
  ASSERT_EQ(index_->CheckDatabasePath(true), MovedPath("D:\\"));
  Free("C", 30 * kGiB);
  Free("D", 0);
  EXPECT_EQ(index_->CheckDatabasePath(false), "C:\\App\\index\\idx.db");
  EXPECT_FALSE(index_->IsDatabasePathMoved());
  // A forced move never picks the volume the index is on, however roomy.
  Free("C", 50 * kGiB);
  Free("D", 40 * kGiB);
  EXPECT_EQ(index_->CheckDatabasePath(true), MovedPath("D:\\"));
}

TEST_F(FileIndexMoveTest, AForcedMoveFromDTakesTheIndexToARoomyC) {
  const struct {
    const char* name;
    const char* databaseFolder;  // empty: the fixture's folder on Z:
    std::function<std::string(const std::string&)> target;
  } rows[] = {
      {"database folder on Z:", "", [](const std::string&) { return MovedPath("C:\\"); }},
      {"database folder on C:", "C:\\App\\index",
       [](const std::string& folder) { return folder + "\\idx.db"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts afresh: closed index, no recorded path, no old file in the database folder,
    // and the fixture's free space again.
    index_.reset();
    WriteConfiguration("");
    const std::string folder = *row.databaseFolder ? row.databaseFolder : folder_;
    ASSERT_EQ(SvcSetPathMap(PATHDATABASE, folder.c_str()), 0u);
    fs::remove(Host(folder + "\\idx.db"));
    Free("Z", 2 * kGiB);
    Free("C", 10 * kGiB);
    Free("D", 20 * kGiB);
    OpenWithRows();
    ASSERT_EQ(index_->CheckDatabasePath(true), MovedPath("D:\\"));
    // D: has room too; the forced move leaves it for the one other candidate.
    Free("C", 30 * kGiB);
    const std::string target = row.target(folder);
    EXPECT_EQ(index_->CheckDatabasePath(true), target);
    EXPECT_EQ(index_->GetPath(), target);
    EXPECT_EQ(Key(), target);
    EXPECT_FALSE(fs::exists(Host(MovedPath("D:\\"))));
    EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\acked"});
  }
}

TEST_F(FileIndexMoveTest, AMoveReplacesAStaleTargetAndItsJournal) {
  OpenWithRows();
  const fs::path target = Host(MovedPath("D:\\"));
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "stale";
  std::ofstream(target.string() + "-journal") << "stale journal";
  // LiveMove is called directly, without the search for a volume. SQLite looks for a journal
  // beside the database file by name, so a stale one must not be left next to the new copy.
  index_->LiveMove(DefaultPath(), MovedPath("D:\\"));
  // SQLite may keep a journal of its own there, but not the stale one.
  std::string journal;
  // A missing journal leaves the text empty, which passes as well.
  std::getline(std::ifstream(target.string() + "-journal"), journal);
  EXPECT_EQ(journal.find("stale"), std::string::npos);
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\acked"});
}

TEST_F(FileIndexMoveTest, RecordsWrittenStraightToDiskGoOnAfterAMove) {
  // Covers both ways of writing to disk: through a rebuild table merged by Sync, and straight into
  // file_info. Nothing empties the default folder between the passes, so the second one writes
  // paths that the file already holds.
  for (const char* rebuilds : {"Yes", "No"}) {
    SCOPED_TRACE(rebuilds);
    index_.reset();
    fs::remove_all(LibraryMachine::root() / "D" / (Product() + " Database"));
    WriteConfiguration(std::string("[configuration]\nInMemoryDatabaseRebuilds=") + rebuilds + "\n");
    index_ = Open();
    index_->InsertToDisk(MakeRecord("C:\\before", 1));
    index_->LiveMove(DefaultPath(), MovedPath("D:\\"));
    index_->InsertToDisk(MakeRecord("C:\\after", 2));
    index_->Sync();
    EXPECT_EQ(index_->Paths(), (std::vector<std::string>{"C:\\after", "C:\\before"}));
    // Moving back leaves the file at the default path, where the next pass opens it.
    index_->LiveMove(MovedPath("D:\\"), DefaultPath());
  }
}

TEST_F(FileIndexMoveTest, AMoveOntoItselfIsRefusedAndKeepsTheFile) {
  OpenWithRows();
  try {
    // A move replaces whatever lies at the target, so with equal paths it would destroy its own
    // source; it has to be refused before that.
    index_->LiveMove(DefaultPath(), DefaultPath());
    ADD_FAILURE() << "no error";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
  }
  Record out;
  EXPECT_TRUE(index_->Find("C:\\pending", out));
  EXPECT_EQ(index_->Paths(), std::vector<std::string>{"C:\\acked"});
}

// Record operations of another thread meet no closed connection while the
// index moves back and forth under them.
TEST_F(FileIndexMoveTest, RecordOperationsRunOnWhileTheIndexMoves) {
  OpenWithRows();
  std::atomic<bool> done{false};
  std::vector<std::string> errors;
  std::thread worker([&] {
    for (int i = 0; i < 400; ++i) {
      try {
        const std::string path = "C:\\w" + std::to_string(i);
        // Even numbers get a nonzero id and odd ones 0: record 2 gets id 3 and goes to the file at
        // a Sync, record 3 stays in memory. The moves therefore have to keep both tables intact.
        index_->Update(MakeRecord(path, i % 2 ? 0 : i + 1));
        Record out;
        // Until the join only the worker touches this list, so it needs no lock.
        if (!index_->Find(path.c_str(), out)) errors.push_back("lost " + path);
        if (i % 50 == 0) index_->Sync();
      } catch (const TQ::YError& error) {
        errors.push_back(error.GetSummary().c_str());
      }
    }
    done = true;
  });
  int moves = 0;
  // At least two moves are made, out and back, even if the worker is done before the first one
  // ends.
  while (!done || moves < 2) {
    const bool there = moves % 2 == 0;
    index_->LiveMove(there ? DefaultPath() : MovedPath("D:\\"),
                     there ? MovedPath("D:\\") : DefaultPath());
    ++moves;
  }
  worker.join();
  EXPECT_EQ(errors, std::vector<std::string>{});
  index_->Sync();
  // Moves alternate, starting with the way out, so an odd count ends on D: and an even one in the
  // default folder.
  const std::string where = moves % 2 ? MovedPath("D:\\") : DefaultPath();
  EXPECT_EQ(index_->GetPath(), where);
  // Steps of 37 reach even and odd numbers alike, so both acknowledged and unacknowledged records
  // are sampled.
  for (int i = 0; i < 400; i += 37) {
    Record out;
    EXPECT_TRUE(index_->Find(("C:\\w" + std::to_string(i)).c_str(), out)) << i;
  }
}
