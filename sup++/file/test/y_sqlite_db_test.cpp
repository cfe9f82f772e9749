// The SQLite wrapper on a database file of a temporary machine: connection
// settings, the SQL function, statements and their misuse, nested
// transactions across threads, and a lock held by another process.
#include "sup++/file/y_sqlite_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

// Tests the SQLite wrapper through its results, its thrown errors and the SQL it traces. The
// program has two roles: started normally it runs the tests, but with the holder variable in its
// environment it locks a database during static initialization and exits before main. LockHolder
// starts that second role and talks to it over two pipes. For the tests, SetUp starts the library
// and derives a database named after the test, with path_ for the wrapper and host_ for direct
// access to the same file. Statements follow one cycle: bind, step until the end, then reset
// before running again.
extern char** environ;

namespace {

using TQ::YSqliteDb;

// The row id of the last insert is for derived databases.
class IndexDb : public YSqliteDb {
 public:
  using YSqliteDb::GetLastInsertedOID;
  using YSqliteDb::YSqliteDb;
};

// LockHolder sets this variable and the initializer below reads it, so both sides share the one
// constant.
const char kHolderVariable[] = "KT_SQLITE_LOCK_HOLDER";

// Run as the other process: takes the write lock of the database named by
// the variable, says "locked" on stdout and keeps the lock until stdin
// closes.
const bool kHolder = [] {
  const char* path = getenv(kHolderVariable);
  // In a normal test run the variable is unset, and the initializer ends here with no effect.
  if (!path) return false;
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path, &db);
  // The database is opened through SQLite itself, without the wrapper. Table t must already exist
  // for the insert that follows, and the transaction is never committed.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, "INSERT INTO t VALUES (99)", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && write(1, "locked\n", 7) == 7) {
    char byte;
    // Each read blocks while the parent keeps its end of the pipe open. When that end is closed,
    // read returns 0 and the loop ends.
    while (read(0, &byte, 1) > 0) {
    }
  }
  // Closing the connection rolls back the open transaction, so row 99 disappears and the lock is
  // released.
  sqlite3_close(db);
  // Leaving with _exit keeps the child from reaching main and running the tests itself.
  _exit(rc == SQLITE_OK ? 0 : 1);
}();

// Joins the code and the info text, so that one comparison checks both and a failure prints both.
std::vector<std::string> Info(const TQ::YError& error) {
  return {std::to_string(error.GetCcode()), error.GetInfo().GetString()};
}

// Counts entries equal to the whole text; a statement that merely contains it doesn't count.
size_t Count(const std::vector<std::string>& texts, const std::string& text) {
  return size_t(std::count(texts.begin(), texts.end(), text));
}

class YSqliteDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LibraryMachine::Create("y_sqlite_db_test"); }
  static void TearDownTestSuite() { LibraryMachine::Remove(); }

  void SetUp() override {
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
    std::filesystem::create_directories(LibraryMachine::root() / "C" / "db");
    // The directory lives as long as the suite, so the test's name keeps one test's database apart
    // from another's.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = ("C:\\db\\" + name + ".db").c_str();
    host_ = (LibraryMachine::root() / "C" / "db" / (name + ".db")).string();
    live_.Take();
  }
  // Leftover objects are checked while the library is still running, then it is shut down. SetUp
  // starts it anew for the next test.
  void TearDown() override {
    live_.ExpectNoneLeft();
    SvcDeinitialize(kFlags);
  }

  // ExecQuery has already taken the first step, so the count can be read without calling Step.
  static uint32_t Rows(const YSqliteDb& db, const char* table) {
    YSqliteDb::YQuery query = db.ExecQuery(std::string("SELECT count(*) FROM ") + table);
    return query.GetFieldValueDword(0);
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  TQ::YString path_;
  std::string host_;
  LiveObjects live_;
};

TEST_F(YSqliteDbTest, ConnectionsRunTheSevenSettingsInOrder) {
  // The capture must exist before the connection, because the settings run inside the constructor.
  TraceCapture trace({SQLITE_TRACE});
  YSqliteDb db(path_);
  const std::vector<std::string> expected = {
      "PRAGMA cache_size = -10240",      "PRAGMA synchronous = OFF",
      "PRAGMA journal_mode=NONE",        "PRAGMA auto_vacuum=NONE",
      "PRAGMA encoding = \"UTF-8\"",     "PRAGMA case_sensitive_like = ON",
      "PRAGMA locking_mode = EXCLUSIVE",
  };
  EXPECT_EQ(trace.Texts(), expected);
  EXPECT_TRUE(std::filesystem::exists(host_)) << "the Windows path names a machine file";

  // These are the values SQLite reports afterwards, which can differ from the text that was sent:
  // synchronous OFF reads back as 0, and the journal mode reads back as "delete". The LIKE row
  // shows the case-sensitive setting through its effect.
  const struct {
    const char* sql;
    const char* value;
  } rows[] = {
      {"PRAGMA cache_size", "-10240"},   {"PRAGMA synchronous", "0"},
      {"PRAGMA journal_mode", "delete"}, {"PRAGMA auto_vacuum", "0"},
      {"PRAGMA encoding", "UTF-8"},      {"PRAGMA locking_mode", "exclusive"},
      {"SELECT 'ABC' LIKE 'abc'", "0"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(std::string(db.ExecQuery(row.sql).GetFieldValue(0)), row.value) << row.sql;
}

TEST_F(YSqliteDbTest, EscapedGlobPatternsMatchWildcardsLiterally) {
  // Each of *, ? and [ becomes a class holding just that character. A closing bracket without an
  // opening one has no meaning in a pattern and stays as it is.
  const struct {
    const char* text;
    const char* escaped;
  } rows[] = {
      {"a*b?c", "a[*]b[?]c"}, {"[x]", "[[]x]"}, {"x]", "x]"},
      {"**", "[*][*]"},       {"", ""},         {"plain", "plain"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(std::string(YSqliteDb::EscapeGlobWildcards(row.text)), row.escaped) << row.text;

  YSqliteDb db(path_);
  db.Exec("CREATE TABLE names (name TEXT)");
  YSqliteDb::YQuery insert(db, "INSERT INTO names VALUES (?)");
  // Wildcard names are paired with plain ones that the unescaped pattern would match: "a*b" with
  // "axb", "a?b" with "ayb", "a[b]c" with "abc".
  for (const char* name : {"a*b", "axb", "a?b", "ayb", "a[b]c", "abc"}) {
    insert.BindString(name).Step();
    // Without this the next Step would not run the statement again, and the next automatic binding
    // would go on at index 2, which doesn't exist here.
    insert.ResetAndClear();
  }
  YSqliteDb::YQuery select(db, "SELECT name FROM names WHERE name GLOB ? ORDER BY name");
  // The bound pattern is "a[*]b". Unescaped, "a*b" would also match "axb", "a?b" and "ayb".
  select.BindString(YSqliteDb::EscapeGlobWildcards("a*b"));
  // Step returns false when a row is ready and true at the end, so a false result is what allows
  // the fields to be read.
  ASSERT_FALSE(select.Step());
  EXPECT_EQ(std::string(select.GetFieldValue(0)), "a*b");
  EXPECT_TRUE(select.Step()) << "only the literal name matches";
  select.ResetAndClear();
  select.BindString(YSqliteDb::EscapeGlobWildcards("a[b]c"));
  ASSERT_FALSE(select.Step());
  EXPECT_EQ(std::string(select.GetFieldValue(0)), "a[b]c");
  EXPECT_TRUE(select.Step()) << "a bracket in a name opens no character class";
}

TEST_F(YSqliteDbTest, IsPathWithinPathTellsWhetherTheSecondLiesWithinTheFirst) {
  YSqliteDb db(path_);
  // The rows show that case and the kind of slash don't matter, that a path lies within itself,
  // that a trailing slash is ignored and that an empty root contains the path. "C:\ab" is not
  // within "C:\a", so a common prefix must end at a separator.
  const struct {
    const char* root;
    const char* path;
    uint32_t within;
  } rows[] = {
      {"C:/data", "C:\\Data\\x", 1},
      {"C:\\Data\\x", "C:/data", 0},
      {"C:\\a", "C:\\a", 1},
      {"C:\\a", "C:\\ab", 0},
      {"", "C:\\a", 1},
      {"c:\\A\\", "C:/a/b/", 1},
  };
  // The function is called from SQL on an ordinary connection, so opening the wrapper has to
  // register it.
  YSqliteDb::YQuery query(db, "SELECT IsPathWithinPath(?, ?)");
  for (const auto& row : rows) {
    query.BindString(row.root).BindString(row.path);
    ASSERT_FALSE(query.Step());
    EXPECT_EQ(query.GetFieldValueDword(0), row.within) << row.root << " / " << row.path;
    query.ResetAndClear();
  }
  EXPECT_EQ(db.ExecQuery("SELECT IsPathWithinPath(NULL, 'C:\\a')").GetFieldValueDword(0), 1u)
      << "null reads as empty";
}

TEST_F(YSqliteDbTest, BoundValuesReadBackWithSqliteConversions) {
  // The derived class is used here because it makes GetLastInsertedOID public.
  IndexDb db(path_);
  db.Exec("CREATE TABLE t (a INTEGER, b TEXT, c BIGINT, d)");
  YSqliteDb::YQuery insert(db, "INSERT INTO t VALUES (?, ?, ?, ?)");
  EXPECT_EQ(insert.CountBindings(), 4u);
  // The calls chain and fill parameters 1 to 4 in order. The quote and the SQL in the text must
  // come back unchanged as plain data.
  insert.BindDword(0x80000001)
      .BindString("it's; DROP TABLE t; --")
      .BindDword64(1ull << 40)
      .BindNull();
  EXPECT_TRUE(insert.Step());
  EXPECT_EQ(db.GetLastInsertedOID(), 1u);

  YSqliteDb::YQuery select = db.ExecQuery("SELECT a, b, c, d FROM t");
  // ExecQuery has already stepped to the first row. Calling Step here would move past it, so Eof
  // is asked instead.
  ASSERT_FALSE(select.Eof());
  ASSERT_EQ(select.GetFieldCount(), 4u);
  EXPECT_EQ(select.GetFieldValueDword(0), 0x80000001u);
  // 0x80000001 is stored as the negative number -2147483647. Reading 64 bits extends the sign,
  // while the 32-bit read above takes the low half and gives the original value.
  EXPECT_EQ(select.GetFieldValueDword64(0), 0xFFFFFFFF80000001ull) << "stored as signed 32 bits";
  EXPECT_EQ(std::string(select.GetFieldValue(1)), "it's; DROP TABLE t; --");
  EXPECT_EQ(select.GetFieldValueDword64(2), 1ull << 40);
  // A power of two such as 2 to the 40th fits a double exactly, so comparing for equality is
  // sound.
  EXPECT_EQ(select.GetFieldValueDouble(2), double(1ull << 40));
  // Type 5 is SQLITE_NULL.
  EXPECT_EQ(select.GetFieldType(3), 5u);
  EXPECT_EQ(std::string(select.GetFieldValue(3)), "") << "null reads as empty";
  EXPECT_EQ(select.GetFieldValueDword(3), 0u) << "null reads as 0";
  EXPECT_EQ(std::string(select.GetFieldName(1)), "b");
  EXPECT_EQ(std::string(select.GetFieldDeclType(2)), "BIGINT");
  EXPECT_EQ(std::string(select.GetFieldDeclType(3)), "");
  EXPECT_TRUE(select.Step());

  // Automatic indexes go 1, 2, 3 and start again after ClearBindings.
  YSqliteDb::YQuery three(db, "SELECT ?1 || ?2 || ?3");
  three.BindString("a").BindString("b").BindString("c");
  ASSERT_FALSE(three.Step());
  EXPECT_EQ(std::string(three.GetFieldValue(0)), "abc");
  three.ResetAndClear();
  // "x" takes the automatic index 1, "y" goes to 3 and "z" to 2. The statement joins them by
  // number, which gives "xzy".
  three.BindString("x").BindString("y", 3).BindString("z", 2);
  ASSERT_FALSE(three.Step());
  EXPECT_EQ(std::string(three.GetFieldValue(0)), "xzy");

  // += binds the text; it never becomes SQL.
  YSqliteDb::YQuery joined(db);
  // The query has no SQL yet, so the first piece supplies the statement. The next two pieces fill
  // its two parameters, and the row read below is those two joined.
  joined += "SELECT ? || ?";
  joined += "'); DELETE FROM t; --";
  joined += "!";
  // GetSql shows all the pieces joined, including the ones that were bound as values.
  EXPECT_EQ(std::string(joined.GetSql()), "SELECT ? || ?'); DELETE FROM t; --!");
  ASSERT_FALSE(joined.Step());
  EXPECT_EQ(std::string(joined.GetFieldValue(0)), "'); DELETE FROM t; --!");
  // The table still has its one row, so the DELETE in the bound text did not run.
  EXPECT_EQ(Rows(db, "t"), 1u);
}

TEST_F(YSqliteDbTest, MisuseThrows36WithItsText) {
  YSqliteDb db(path_);
  YSqliteDb::YQuery two(db, "SELECT ?, ?");
  YSqliteDb::YQuery unprepared(db);
  // The rows share the same two statements and run in order. The third BindDword64 fails because
  // the two before it used up both parameters, and no row may step the statement, since a later
  // one needs it without a current row.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* info;
  } rows[] = {
      {"BindString at 0", [&] { two.BindString("x", 0); }, "Invalid binding index"},
      {"BindDword at 0", [&] { two.BindDword(1, 0); }, "Invalid binding index:"},
      {"BindNull beyond", [&] { two.BindNull(3); }, "Invalid binding index"},
      {"BindDword64 beyond", [&] { two.BindDword64(1).BindDword64(2).BindDword64(3); },
       "Invalid binding index"},
      {"bind unprepared", [&] { unprepared.BindDword(1); }, "Statement not prepared"},
      {"field before a row", [&] { two.GetFieldValue(0); }, "Field index out of range"},
      {"field unprepared", [&] { unprepared.GetFieldValueDword(0); }, "Field index out of range"},
  };
  // The texts are compared exactly, including the colon that the BindDword row expects.
  for (const auto& row : rows)
    EXPECT_EQ(Info(Thrown(row.call)), std::vector<std::string>({"36", row.info})) << row.what;

  // The failed calls did no lasting harm: the statement still steps to its row. It has fields 0
  // and 1, so index 2 is the first one out of range.
  ASSERT_FALSE(two.Step());
  EXPECT_EQ(Info(Thrown([&] { two.GetFieldValue(2); })),
            std::vector<std::string>({"36", "Field index out of range"}));
  EXPECT_TRUE(two.Step());
  EXPECT_EQ(Info(Thrown([&] { two.GetFieldValue(0); })),
            std::vector<std::string>({"36", "Field index out of range"}))
      << "after the end";

  // The constructor prepares the statement, so bad SQL already throws there and the error names
  // Prepare.
  const TQ::YError bad = Thrown([&] { YSqliteDb::YQuery query(db, "SELEKT 1"); });
  EXPECT_EQ(bad.GetCcode(), 12021u);
  // SQLite puts the offending word into its message, so only the fixed part is searched for.
  EXPECT_NE(std::string(bad.GetInfo().GetString()).find("syntax error"), std::string::npos);
  EXPECT_STREQ(bad.GetFunction(), "TQ::YSqliteDb::YQuery::Prepare");
}

TEST_F(YSqliteDbTest, StepsEndOnceAndResetRunsTheStatementAgain) {
  YSqliteDb db(path_);
  db.Exec("CREATE TABLE t (x INTEGER)");
  YSqliteDb::YQuery insert(db, "INSERT INTO t VALUES (1)");
  EXPECT_TRUE(insert.Step());
  EXPECT_TRUE(insert.Eof());
  // A finished statement reports the end again without running, which is why the count stays at 1
  // until Reset.
  EXPECT_TRUE(insert.Step()) << "not run again";
  EXPECT_EQ(Rows(db, "t"), 1u);
  insert.Reset();
  EXPECT_FALSE(insert.Eof());
  EXPECT_TRUE(insert.Step());
  EXPECT_EQ(Rows(db, "t"), 2u);

  YSqliteDb::YQuery empty(db, "");
  // Empty SQL is no error: it leaves nothing prepared, and Step reports the end at once.
  EXPECT_FALSE(empty.IsPrepared());
  EXPECT_TRUE(empty.Step());

  // The second row fails: Exec takes only the first step, ExecQuery's next
  // step raises and Reset makes the statement usable again.
  db.Exec("CREATE TABLE n (v INTEGER)");
  // The second value is the smallest 64-bit integer. It has no positive counterpart, so abs raises
  // an overflow on that row.
  db.Exec("INSERT INTO n VALUES (1), (-9223372036854775808)");
  // Ordering by rowid puts the harmless value first, so the error comes with the second step.
  const char* sql = "SELECT abs(v) FROM n ORDER BY rowid";
  db.Exec(sql);
  YSqliteDb::YQuery query = db.ExecQuery(sql);
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.GetFieldValueDword(0), 1u);
  const TQ::YError overflow = Thrown([&] { query.Step(); });
  EXPECT_EQ(overflow.GetCcode(), 12021u);
  EXPECT_EQ(std::string(overflow.GetInfo().GetString()), "integer overflow");
  query.Reset();
  ASSERT_FALSE(query.Step());
  EXPECT_EQ(query.GetFieldValueDword(0), 1u);

  // A moved query keeps its row; the source has no statement left.
  YSqliteDb::YQuery moved(std::move(query));
  EXPECT_FALSE(query.IsPrepared());
  EXPECT_EQ(moved.GetFieldValueDword(0), 1u);
  // Moving back by assignment checks the other move operation: the row is handed over again, and
  // this time moved is left without a statement.
  query = std::move(moved);
  EXPECT_EQ(query.GetFieldValueDword(0), 1u);
  EXPECT_FALSE(moved.IsPrepared());
}

TEST_F(YSqliteDbTest, TheStatementTraceShowsBoundValuesAndRows) {
  YSqliteDb db(path_);
  // The capture starts after the connection is open and takes the statement trace, which is a
  // different level from the one the settings are checked with.
  TraceCapture trace({SQLITE_QUERY});
  YSqliteDb::YQuery query(db, "SELECT ? + 1, ?");
  query.BindDword(41).BindNull();
  ASSERT_FALSE(query.Step());
  EXPECT_TRUE(query.Step());
  // Every step gives two lines, the statement with its bound values and then the outcome: a row
  // for the first step, the end for the second. A null is shown as NULL among the bound values but
  // as empty text in the row, and 41 + 1 gives 42.
  EXPECT_EQ(trace.Texts(), std::vector<std::string>({
                               "YSqliteDb::YQuery: sqlite3_step \"SELECT ? + 1, ?\" ( 41, NULL, )",
                               "YSqliteDb::YQuery: sqlite3_step SQLITE_ROW ( 42, , )",
                               "YSqliteDb::YQuery: sqlite3_step \"SELECT ? + 1, ?\" ( 41, NULL, )",
                               "YSqliteDb::YQuery: sqlite3_step: SQLITE_DONE",
                           }));
}

TEST_F(YSqliteDbTest, NestedScopesOfOneThreadShareOneTransaction) {
  TraceCapture trace({SQLITE_TRACE});
  YSqliteDb db(path_);
  db.Exec("CREATE TABLE t (x INTEGER)");
  // Drops the settings and the CREATE, so the counts below cover the transactions alone.
  trace.Clear();
  {
    YSqliteDb::YTransaction outer(db);
    {
      // This scope is made from a pointer where the others take a reference. Its Commit sends
      // nothing to the database, and the single commit comes from the outer scope.
      YSqliteDb::YTransaction inner(&db);
      db.Exec("INSERT INTO t VALUES (1)");
      inner.Commit();
    }
    db.Exec("INSERT INTO t VALUES (2)");
    outer.Commit();
  }
  std::vector<std::string> texts = trace.Texts();
  EXPECT_EQ(Count(texts, "begin transaction exclusive;"), 1u);
  EXPECT_EQ(Count(texts, "commit transaction;"), 1u);
  EXPECT_EQ(Count(texts, "rollback;"), 0u);
  EXPECT_EQ(Rows(db, "t"), 2u);

  // Without Commit the scope rolls back; the next scope begins anew.
  trace.Clear();
  {
    // The missing Commit is the point here: the destructor rolls back, so 3 is absent from the
    // final "1,2,4".
    YSqliteDb::YTransaction lost(db);
    db.Exec("INSERT INTO t VALUES (3)");
  }
  {
    YSqliteDb::YTransaction kept(db);
    db.Exec("INSERT INTO t VALUES (4)");
    kept.Commit();
  }
  texts = trace.Texts();
  EXPECT_EQ(Count(texts, "rollback;"), 1u);
  EXPECT_EQ(Count(texts, "begin transaction exclusive;"), 2u);
  EXPECT_EQ(db.ExecQuery("SELECT group_concat(x) FROM t").GetFieldValue(0), "1,2,4");
}

TEST_F(YSqliteDbTest, AnotherThreadsScopeWaitsForTheOuterScopeToEnd) {
  YSqliteDb db(path_);
  db.Exec("CREATE TABLE t (x INTEGER)");
  std::atomic<bool> asking{false};
  // Declared before the outer scope so that it is destroyed after it. The destructor of a future
  // from std::async waits for its thread, and that thread waits for the outer transaction, so the
  // reverse order would hang if a check left the test early.
  std::future<uint32_t> other;
  {
    YSqliteDb::YTransaction outer(db);
    db.Exec("INSERT INTO t VALUES (1)");
    // The async policy forces a real second thread. A deferred call would run on this thread
    // inside get, where the scope would not have to wait.
    other = std::async(std::launch::async, [&] {
      asking = true;
      YSqliteDb::YTransaction scope(db);
      const uint32_t seen = Rows(db, "t");
      db.Exec("INSERT INTO t VALUES (2)");
      scope.Commit();
      return seen;
    });
    // Waits until the other thread is running; otherwise the timeout below could pass merely
    // because it had not started.
    ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return asking.load(); }));
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the second thread got in while the first held its transaction";
    {
      // The thread that owns the transaction can still nest a scope while another thread is
      // waiting.
      YSqliteDb::YTransaction nested(db);
      db.Exec("INSERT INTO t VALUES (3)");
      nested.Commit();
    }
    outer.Commit();
  }
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The other thread counts after the outer commit, so it sees rows 1 and 3. Its own insert then
  // makes three.
  EXPECT_EQ(other.get(), 2u) << "it saw the first thread's committed rows";
  EXPECT_EQ(Rows(db, "t"), 3u);
}

// Starts this program as the lock holder of host; false when it did not
// report the lock.
class LockHolder {
 public:
  // Starts the child with one pipe as its stdin and another as its stdout. When a step fails, pid_
  // stays negative and WaitLocked returns false.
  explicit LockHolder(const std::string& host) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
    // of its own stdin, it would never see the end of input. The copies made at 0 and 1 don't
    // carry the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env = {std::string(kHolderVariable) + "=" + host};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> envp;
    // The pointers are taken once env is complete, because adding strings could move the earlier
    // ones.
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // This names the running program itself, so the child executes the same initializer that
    // checks for the variable.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With its copy of the write end closed, a child that
    // dies early shows up as end of input instead of silence.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~LockHolder() { Release(); }

  bool WaitLocked() {
    pollfd fd = {stdout_, POLLIN, 0};
    // Waits at most 20 seconds. Poll also returns 1 when the child has exited, and then the read
    // below comes up short and the result is false.
    if (pid_ < 0 || poll(&fd, 1, 20000) != 1) return false;
    // The eighth byte stays zero and terminates the seven that are read.
    char text[8] = {};
    return read(stdout_, text, 7) == 7 && std::string(text) == "locked\n";
  }
  // Ends the holder; its exit status.
  int Release() {
    // Closing this end is what tells the child to stop, so it must come before waitpid, or both
    // processes would wait for each other.
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    // Resetting the members makes a second call harmless: after an explicit Release the destructor
    // finds nothing to close or wait for.
    stdin_ = stdout_ = -1;
    int status = -1;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    // This is the raw status from waitpid, where 0 means a normal exit with code 0. Without a
    // child it is -1.
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST_F(YSqliteDbTest, ALockHeldByAnotherProcessFailsWithinTheBusyLimit) {
  static constexpr uint32_t kLimitMs = 300;
  // Runs a call that must fail and checks how long it took. The lower bound of 280 ms proves that
  // it waited for the lock, and the upper bound of 5300 ms leaves room for a slow machine.
  const auto bounded = [](const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    const TQ::YError error = Thrown(call);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs - 20)) << "it waited for the lock";
    EXPECT_LT(waited, std::chrono::milliseconds(kLimitMs + 5000));
    return error;
  };
  {
    // The table is made on a connection of its own, which closes with this scope. It uses
    // exclusive locking mode and would otherwise keep its lock and shut the holder out.
    YSqliteDb setup(path_);
    setup.Exec("CREATE TABLE t (x INTEGER)");
  }
  // Opened before the lock is taken: the connection holds no lock until it
  // first reads.
  YSqliteDb db(path_, kLimitMs);
  LockHolder holder(host_);
  ASSERT_TRUE(holder.WaitLocked());
  {
    TraceCapture trace;
    const TQ::YError write = bounded([&] { db.Exec("INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(write.GetCcode(), 12021u);
    EXPECT_STREQ(write.GetFunction(), "TQ::YSqliteDb::YQuery::Step");
    EXPECT_TRUE(trace.Contains("database is locked"));
  }
  // Opening runs the settings, and the first one already needs the locked file, so the constructor
  // itself throws after the wait.
  const TQ::YError open = bounded([&] { YSqliteDb other(path_, kLimitMs); });
  EXPECT_EQ(open.GetCcode(), 12021u);
  EXPECT_EQ(std::string(open.GetInfo().GetString()),
            "Failed to set pragma 'PRAGMA cache_size = -10240' database is locked");

  // Release returns after the child has exited, so the lock is gone before the next insert. The
  // connection that failed earlier is used again and must still work.
  EXPECT_EQ(holder.Release(), 0);
  db.Exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(Rows(db, "t"), 1u) << "the holder's write was never committed";
}

}  // namespace
