/*
 * Keeps an SQLite index of backed-up files on disk, with a memory table attached to the same
 * connection as a staging area. New and changed file records go to temp_file_info; Sync moves
 * those with a databaseId above zero to file_info, and lookups by path ask the memory table first.
 * Re-population goes through InsertToDisk, which can gather rows in a temporary table that
 * FinalizeDatabaseRebuild, also run by Sync, merges into file_info. Removals are queued and
 * deleted in batches. The connection lock comes before the index mutex, and a corrupt file is
 * deleted and started afresh.
 */
#include "ods++/server/vam/database/y_vam_database.h"

#include <typeinfo>

#include "sup++/config/y_profile.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_display.h"
#include "sup++/util/util_guid.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"
#include "sup/config/path_map.h"
#include "sup/trace/trace.h"

namespace {

// Order counts: memdb must be attached before it is named, and auto_vacuum has to be set before
// the database has tables. The enum below refers to entries by position (3, 4, 5 and 7), so a
// statement put in before them shifts those numbers. ATTACH has no IF NOT EXISTS form, so the list
// can run once per connection. The two file tables keep the same column order because rows move
// between them with SELECT *.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS file_info(path varchar NOT NULL UNIQUE, backupSessionTime uint64 "
    "NOT NULL, sequenceId uint64 NOT NULL, metadataSize uint64 NOT NULL, databaseId uint64 NOT "
    "NULL, metadataHash varchar NOT NULL, PRIMARY KEY(path))",
    "CREATE TABLE IF NOT EXISTS commit_info(id uint32 NOT NULL UNIQUE, commitId varchar NOT NULL, "
    "lastValidServerSequenceId uint64 NOT NULL, lastValidClientSequenceId uint64 NOT "
    "NULL,PRIMARY KEY(id))",
    "CREATE TABLE IF NOT EXISTS xml_info(id uint32 NOT NULL UNIQUE, data varchar NOT "
    "NULL,PRIMARY KEY(id))",
    "ATTACH DATABASE ':memory:' AS memdb",
    "PRAGMA memdb.auto_vacuum=FULL",
    "CREATE TABLE IF NOT EXISTS memdb.temp_file_info(path varchar NOT NULL UNIQUE, "
    "backupSessionTime uint64 NOT NULL, sequenceId uint64 NOT NULL, metadataSize uint64 NOT "
    "NULL, databaseId uint64 NOT NULL, metadataHash varchar NOT NULL, PRIMARY KEY(path))",
    "CREATE INDEX IF NOT EXISTS backupSessionTime_index on file_info(backupSessionTime);",
    "CREATE INDEX IF NOT EXISTS memdb.databaseId_index on temp_file_info(databaseId);",
};

// The statements of kSchema that make the memory table.
enum : size_t { kAttachMemory = 3, kMemoryVacuum = 4, kMemoryTable = 5, kMemoryIndex = 7 };

// Same columns in the same order as file_info, since the merge uses SELECT *. There is no key on
// path, so inserts need no index upkeep and a path given twice is stored twice; the merge into
// file_info, which has the key, leaves one row for it.
const char* const kCreateRebuildTable =
    "CREATE TEMPORARY TABLE IF NOT EXISTS file_info_rebuild(path varchar NOT NULL, "
    "backupSessionTime uint64 NOT NULL, sequenceId uint64 NOT NULL, metadataSize uint64 NOT NULL, "
    "databaseId uint64 NOT NULL, metadataHash varchar NOT NULL)";

enum : int { kSqliteCorrupt = 11, kSqliteFormat = 24, kSqliteNotADb = 26 };

// Decides whether the file may be deleted and rebuilt. Other failures, such as a locked file or a
// full disk, must stay out of this list, or a sound database would be thrown away.
bool IsCorruption(int code) {
  return code == kSqliteCorrupt || code == kSqliteFormat || code == kSqliteNotADb;
}

TQ::YString Count(uint64_t value) { return TQ::YUtil::ConvertToDisplayCount(value); }

TQ::YString InfoText(const TQ::YError& error) { return error.GetInfo().GetString(); }

bool InMemoryRebuilds() {
  return TQ::YProfile().GetYesNo("configuration", "InMemoryDatabaseRebuilds", true);
}

// The text before the last backslash; empty without one.
TQ::YString ParentOf(const TQ::YString& path) {
  const size_t at = path.rfind('\\');
  return at == TQ::YString::npos ? TQ::YString() : TQ::YString(path.substr(0, at));
}

}  // namespace

// --- records ---

YVamDatabase::YFileRecord::YFileRecord(TQ::YSqliteDb::YQuery& query) {
  // Fields are matched by name, so the query may select them in any order; a column that is not
  // selected leaves its member as it was initialised.
  for (uint32_t i = 0; i < query.GetFieldCount(); ++i) {
    const TQ::YString name = query.GetFieldName(i);
    if (name == "path")
      path = query.GetFieldValue(i);
    else if (name == "backupSessionTime")
      backupSessionTime = query.GetFieldValueDword64(i);
    else if (name == "sequenceId")
      sequenceId = query.GetFieldValueDword64(i);
    else if (name == "metadataSize")
      metadataSize = query.GetFieldValueDword64(i);
    else if (name == "databaseId")
      databaseId = query.GetFieldValueDword64(i);
    else if (name == "metadataHash")
      metadataHash = query.GetFieldValue(i);
  }
}

TQ::YString YVamDatabase::YFileRecord::ToString() const {
  return "Path: " + path + ", backupSessionTime: " + Count(backupSessionTime) +
         ", sequenceId: " + Count(sequenceId) + ", metadataSize: " + Count(metadataSize) +
         ", databaseId: " + Count(databaseId) + ", metadataHash: " + metadataHash;
}

TQ::YString YVamDatabase::YCommitRecord::ToString() const {
  return "commitId: " + commitId.GetString() +
         "lastValidServerSequenceId: " + Count(lastValidServerSequenceId) +
         "lastValidClientSequenceId: " + Count(lastValidClientSequenceId);
}

TQ::YString YVamDatabase::YXmlRecord::ToString() const {
  return "doc: " + doc + ", sequenceId: " + Count(sequenceId) +
         ", backupSessionTime: " + Count(backupSessionTime);
}

TQ::YLogBase& operator<<(TQ::YLogBase& log, const YVamDatabase::YFileRecord& record) {
  return log << record.ToString();
}
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YVamDatabase::YCommitRecord& record) {
  return log << record.ToString();
}
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YVamDatabase::YXmlRecord& record) {
  return log << record.ToString();
}

// --- lifecycle ---

YVamDatabase::YVamDatabase(const TQ::YString& name, CorruptionCallback callback)
    : TQ::YSqliteDb(":memory:"),
      m_name(name),
      m_corruptCallback(std::move(callback)),
      m_mutex("Vam: File index lock"),
      m_rebuildTableActive(false),
      m_moved(false) {
  // The base class starts on an in-memory database and the real file is opened here, inside the
  // body, so that a corrupt file can be caught and replaced. The corruption callback may therefore
  // run before construction has finished.
  try {
    Reopen(GetDatabasePath());
  } catch (const TQ::YError&) {
    // A file that is no database already fails its connection's settings.
    if (!IsCorruption(LastError())) throw;
    Rebuild(true);
  }
  // SQLite can open a damaged file without noticing, so it is probed before the schema is made. A
  // rebuild, here or above, starts from a new connection, so CreateSchema has to come after both.
  Probe();
  CreateSchema();
  MoveBackToDefaultPath();
  CheckDatabasePath(false);
  m_removeFiles.reserve(kRemoveFilesCapacity);
}

YVamDatabase::~YVamDatabase() {
  if (TQ::ClassTraceOn(VAM_FSTORE))
    Trace(VAM_FSTORE, "SQLite Memory Peak: " + Count(MemoryHighWater(true)));
  ReleaseStatements();
  // Removals still queued are dropped here, not carried out; ProcessRemoves has to run earlier if
  // they are to reach the disk.
  m_removeFiles.clear();
  m_removeFolders.clear();
}

// Reading sqlite_master makes SQLite load the header and schema, and making and dropping a table
// exercises writing. Corruption found by either ends in Rebuild; another error, such as a
// read-only file, goes to the caller.
void YVamDatabase::Probe() {
  try {
    Exec("SELECT * FROM sqlite_master");
    Exec("CREATE TABLE IF NOT EXISTS temp(id uint64 NOT NULL UNIQUE, PRIMARY KEY(id))");
    Exec("DROP TABLE temp");
  } catch (const TQ::YError&) {
    if (!IsCorruption(LastError())) throw;
    Rebuild(true);
  }
}

void YVamDatabase::ReleaseStatements() {
  m_insertToDiskQuery.reset();
  m_rebuildTableQuery.reset();
  for (std::shared_ptr<YQuery>& query : m_findQueries) query.reset();
}

void YVamDatabase::CreateSchema() {
  TQ::YMutex::YLock connection = LockConnection();
  for (const char* statement : kSchema) Exec(statement);
}

// Runs just the entries that concern memdb and leaves the tables of the disk file alone. The
// connection must not have memdb attached yet, or the ATTACH fails.
void YVamDatabase::CreateMemoryTable() {
  for (size_t statement : {kAttachMemory, kMemoryVacuum, kMemoryTable, kMemoryIndex})
    Exec(kSchema[statement]);
}

// Replaces the database file with a new one at the same path. Rows held in memdb or in the rebuild
// table go with the old connection, and no tables are made here: the constructor calls
// CreateSchema afterwards. With corrupt false the callback and the trace are skipped.
void YVamDatabase::Rebuild(bool corrupt) {
  if (corrupt) {
    // Taken first, because the message belongs to the connection that Reopen replaces. The
    // callback runs before this method takes the index lock.
    const TQ::YString text = LastErrorString();
    m_corruptCallback(text);
    if (TQ::ClassTraceOn(CRITICAL))
      Trace(CRITICAL, "Database is corrupt, forcing a rebuild: " + text);
  }
  // The cached statement and the rebuild table belong to the connection
  // that closes: a statement left open would keep it from closing, and a
  // later Sync would merge a table that no longer exists.
  YIndexLock lock = LockIndex();
  ReleaseStatements();
  m_rebuildTableActive = false;
  const TQ::YString path = GetPath();
  // The deletion is handed to Reopen instead of being done beforehand, because Windows does not
  // let the file go while SQLite has it open.
  Reopen(path, [&] { TQ::YFileUtil::DeleteFileW(path); });
}

// Share of free pages in the main file, from 0 to 1: 25 free pages of 100 give 0.25.
double YVamDatabase::GetFragmentation() {
  TQ::YMutex::YLock connection = LockConnection();
  YQuery freePages(this, "PRAGMA freelist_count;");
  freePages.Step();
  YQuery pages(this, "PRAGMA page_count;");
  pages.Step();
  const double free = freePages.GetFieldValueDouble(0);
  double total = pages.GetFieldValueDouble(0);
  // A new file can have no pages at all; counting at least one avoids 0 / 0, and the negated test
  // catches a NaN too.
  if (!(total > 1.0)) total = 1.0;
  const double fraction = free / total;
  return fraction > 1.0 ? 1.0 : fraction;
}

// VACUUM rebuilds the main file and leaves the attached memory database alone. SQLite refuses it
// inside a transaction, so none may be open on this connection.
void YVamDatabase::Compact() {
  TQ::YMutex::YLock connection = LockConnection();
  YQuery vacuum(this, "VACUUM;");
  vacuum.Step();
}

// Takes the connection first and the index mutex second; the braces guarantee that order, and
// taking them the other way round elsewhere could deadlock. QueueRemove calls ProcessRemoves with
// both held, so both must let the same thread lock again.
YVamDatabase::YIndexLock YVamDatabase::LockIndex() const {
  return YIndexLock{LockConnection(), m_mutex.Lock()};
}

// --- trace ---

void YVamDatabase::Trace(uint32_t level, const TQ::YString& text) const {
  if (!TQ::ClassTraceOn(level)) return;
  // The text is passed as an argument, not as the format, so a percent sign in a path or an SQLite
  // message prints as it is.
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

void YVamDatabase::RunTime(uint32_t level, const char* text, const TQ::YCycleTimer& timer) const {
  if (!TQ::ClassTraceOn(level)) return;
  Trace(level, TQ::YString(text) + TQ::YUtil::ConvertToDisplayCount(timer.CumulativeSeconds(), 6) +
                   " seconds");
}

// Binds by position, so the statement must have six placeholders in the column order of the file
// tables.
void YVamDatabase::BindRecord(YQuery& query, const YFileRecord& record) {
  query.BindString(record.path)
      .BindDword64(record.backupSessionTime)
      .BindDword64(record.sequenceId)
      .BindDword64(record.metadataSize)
      .BindDword64(record.databaseId)
      .BindString(record.metadataHash);
}

// Reads by position: the query must select the six columns in table order and stand on a row.
void YVamDatabase::ReadRecord(YQuery& query, YFileRecord& out) {
  out.path = query.GetFieldValue(0);
  out.backupSessionTime = query.GetFieldValueDword64(1);
  out.sequenceId = query.GetFieldValueDword64(2);
  out.metadataSize = query.GetFieldValueDword64(3);
  out.databaseId = query.GetFieldValueDword64(4);
  out.metadataHash = query.GetFieldValue(5);
}

// --- finds ---

bool YVamDatabase::Find(YCommitRecord& out) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  YQuery query(this,
               "SELECT commitId, lastValidServerSequenceId, lastValidClientSequenceId FROM "
               "commit_info WHERE id = 1;");
  // The result of Step is not used: a field count of zero is what tells that there is no row, and
  // out then stays as it was.
  query.Step();
  bool found = false;
  if (query.GetFieldCount() != 0) {
    Trace(VAM_FSTORE, "Find executed for commit record, found a record.");
    out.commitId = TQ::YUtil::StringToGuid(query.GetFieldValue(0));
    out.lastValidServerSequenceId = query.GetFieldValueDword64(1);
    out.lastValidClientSequenceId = query.GetFieldValueDword64(2);
    found = true;
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE, "YVamDatabase::Find(YCommitRecord) run time ", timer);
  return found;
}

// The memory table is asked first because its record may be newer than the one on disk, which Sync
// has yet to replace. For a path in both, the disk row is not read. A null out only asks whether
// the path exists.
bool YVamDatabase::FindRow(const TQ::YString& path, YFileRecord* out) {
  static const char* const kFindSql[] = {"SELECT * FROM temp_file_info WHERE path = ?;",
                                         "SELECT * FROM file_info WHERE path = ?;"};
  for (size_t table = 0; table < 2; ++table) {
    // Asked for every file: the statements are kept, and reset before
    // they are left so that they hold nothing against a drop or a commit.
    std::shared_ptr<YQuery>& query = m_findQueries[table];
    if (!query) query = std::make_shared<YQuery>(this, kFindSql[table]);
    // Resets the statement at the end of each pass, on return and on a throw alike; ReadRecord has
    // filled the record by then. The catch is needed because an exception leaving a destructor
    // would end the program.
    struct ResetOnExit {
      YQuery& query;
      ~ResetOnExit() {
        try {
          query.Reset();
        } catch (const TQ::YError&) {
          // The step's own failure was raised already.
        }
      }
    } reset{*query};
    query->ClearBindings();
    query->BindString(path);
    // Step returns false when it stands on a row and true when there is none left.
    if (!query->Step()) {
      if (out) ReadRecord(*query, *out);
      return true;
    }
  }
  return false;
}

bool YVamDatabase::Find(const TQ::YString& key, YFileRecord& out) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  const bool found = FindRow(key, &out);
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE_DETAIL, "YVamDatabase::Find(Key, YFileRecord) run time ", timer);
  return found;
}

// Asks by path alone; the other fields of the record play no part.
bool YVamDatabase::Find(const YFileRecord& record) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  const bool found = FindRow(record.path, nullptr);
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE_DETAIL, "YVamDatabase::Find(YFileRecord) run time ", timer);
  return found;
}

// --- additions ---

void YVamDatabase::Add(const YCommitRecord& record) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  try {
    // Delete and insert share a transaction, so the single row with id 1 is swapped as a whole and
    // a failed insert does not cost the old commit record.
    YTransaction transaction(this);
    Exec("DELETE FROM commit_info WHERE id = 1;");
    YQuery insert(this, "INSERT INTO commit_info VALUES (1, ?, ?, ?);");
    insert.BindString(record.commitId.GetString())
        .BindDword64(record.lastValidServerSequenceId)
        .BindDword64(record.lastValidClientSequenceId);
    insert.Step();
    transaction.Commit();
  } catch (const TQ::YError& error) {
    Trace(VAM_FSTORE,
          "Error adding commit info to DB, Raw error message from sqlite: " + InfoText(error));
    throw;
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE, "YVamDatabase::Add(YCommitRecord) run time ", timer);
}

void YVamDatabase::Add(const YXmlRecord& record) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  try {
    YTransaction transaction(this);
    Exec("DELETE FROM xml_info WHERE id = 1;");
    YQuery insert(this, "INSERT INTO xml_info VALUES (1, ?);");
    // Only doc is stored; the record's sequenceId and backupSessionTime have no column in
    // xml_info.
    insert.BindString(record.doc);
    insert.Step();
    transaction.Commit();
  } catch (const TQ::YError& error) {
    Trace(VAM_FSTORE,
          "Error adding xml info to DB, Raw error message from sqlite: " + InfoText(error));
    throw;
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE, "YVamDatabase::Add(YXmlRecord) run time ", timer);
}

// A plain INSERT: a path already in the memory table breaks its unique key and throws. A row for
// the same path in file_info is no conflict; Sync replaces it later.
void YVamDatabase::Add(const YFileRecord& record) {
  WriteMemoryRecord(record, "INSERT INTO temp_file_info VALUES (?, ?, ?, ?, ?, ?);", "Adding file ",
                    " to database", "Add: Error adding file to DB, Raw error message from sqlite: ",
                    "YVamDatabase::Add(YFileRecord) run time ");
}

// Writes to the memory table even when the record is so far only on disk; the new row then hides
// the disk row from FindRow until Sync replaces it.
void YVamDatabase::Update(const YFileRecord& record) {
  WriteMemoryRecord(record, "INSERT OR REPLACE INTO temp_file_info VALUES (?, ?, ?, ?, ?, ?);",
                    "Updating file ", " in database",
                    "Error updating file in tempDB, Raw error message from sqlite: ",
                    "YVamDatabase::Update run time ");
}

void YVamDatabase::WriteMemoryRecord(const YFileRecord& record, const char* statement,
                                     const char* action, const char* place, const char* failure,
                                     const char* runTime) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  // Every file of a backup passes here: the line is built only when traced.
  if (TQ::ClassTraceOn(VAM_FSTORE_DETAIL)) Trace(VAM_FSTORE_DETAIL, action + record.path + place);
  try {
    YQuery write(this, statement);
    BindRecord(write, record);
    write.Step();
  } catch (const TQ::YError& error) {
    Trace(VAM_FSTORE, failure + InfoText(error));
    throw;
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE_DETAIL, runTime, timer);
}

void YVamDatabase::InsertToDisk(const YFileRecord& record) {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  try {
    // The setting is read once for the statement, which keeps its table.
    if (!m_insertToDiskQuery) m_inMemoryRebuild = InMemoryRebuilds();
    // The order matters: this call depends on m_inMemoryRebuild, and the rebuild table has to
    // exist before a statement naming it can be prepared. Calling it for each record also restores
    // a table lost to a rollback.
    BeginDatabaseRebuild();
    if (!m_insertToDiskQuery) PrepareInsertToDisk();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    m_insertToDiskQuery->Reset();
    m_insertToDiskQuery->ClearBindings();
    BindRecord(*m_insertToDiskQuery, record);
    m_insertToDiskQuery->Step();
  } catch (const TQ::YError& error) {
    Trace(VAM_FSTORE, "InsertToDisk: Error adding file to DB, Raw error message from sqlite: " +
                          InfoText(error));
    throw;
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE_DETAIL, "YVamDatabase::InsertToDisk run time ", timer);
}

// OR REPLACE has nothing to act on in the rebuild table, which has no key; written straight to
// file_info, it overwrites the row of the same path.
void YVamDatabase::PrepareInsertToDisk() {
  m_insertToDiskQuery = std::make_shared<YQuery>(
      this, m_inMemoryRebuild
                ? "INSERT OR REPLACE INTO file_info_rebuild VALUES (?, ?, ?, ?, ?, ?);"
                : "INSERT OR REPLACE INTO file_info VALUES (?, ?, ?, ?, ?, ?);");
}

bool YVamDatabase::RebuildTableExists() {
  // Asked at every record of a re-population: the statement is kept, and
  // reset at once so that it holds nothing against the table's drop.
  if (!m_rebuildTableQuery)
    m_rebuildTableQuery =
        std::make_shared<YQuery>(this,
                                 "SELECT name FROM sqlite_temp_master WHERE type = 'table' AND "
                                 "name = 'file_info_rebuild';");
  m_rebuildTableQuery->Reset();
  const bool exists = !m_rebuildTableQuery->Step();
  m_rebuildTableQuery->Reset();
  return exists;
}

void YVamDatabase::BeginDatabaseRebuild() {
  YIndexLock lock = LockIndex();
  if (!m_inMemoryRebuild) return;
  // A table made inside a transaction that rolled back is gone with it.
  if (m_rebuildTableActive && RebuildTableExists()) return;
  // A leftover table is dropped first, so the rebuild starts empty. The flag is set last: if
  // either statement throws, the next record tries again.
  Exec("DROP TABLE IF EXISTS file_info_rebuild");
  Exec(kCreateRebuildTable);
  m_rebuildTableActive = true;
}

// Ends a rebuild by merging its rows into file_info. Without an active rebuild table it changes
// nothing, so a second call has no effect.
void YVamDatabase::FinalizeDatabaseRebuild() {
  TQ::YCycleTimer timer;
  {
    YIndexLock lock = LockIndex();
    if (m_rebuildTableActive) {
      // The cached statement is only reset: SQLite prepares it again once
      // the next rebuild table exists.
      if (m_insertToDiskQuery) m_insertToDiskQuery->Reset();
      // Without the table its rows were rolled back: nothing to merge.
      if (RebuildTableExists()) {
        Exec("INSERT OR REPLACE INTO file_info SELECT * FROM file_info_rebuild;");
        Exec("DROP TABLE file_info_rebuild");
      }
      m_rebuildTableActive = false;
    }
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE, "YVamDatabase::FinalizeDatabaseRebuild run time ", timer);
}

void YVamDatabase::Sync() {
  TQ::YCycleTimer timer;
  TQ::YMutex::YLock connection = LockConnection();
  try {
    // The rebuild rows go in first so that the memory rows, copied next, win: metadataSize 10 in
    // the rebuild table and 20 in temp_file_info leave 20 in file_info. This merge is not part of
    // the transaction below.
    if (m_rebuildTableActive) FinalizeDatabaseRebuild();
    YTransaction transaction(this);
    if (TQ::ClassTraceOn(VAM_FSTORE)) {
      YQuery moving = ExecQuery("SELECT COUNT(*) FROM temp_file_info WHERE databaseId > 0;");
      Trace(VAM_FSTORE, "About to move " + Count(moving.GetFieldValueDword64(0)) +
                            " records from the temporary DB to the hard drive");
      YQuery staying = ExecQuery("SELECT COUNT(*) FROM temp_file_info WHERE databaseId <= 0;");
      Trace(VAM_FSTORE, "There are still " + Count(staying.GetFieldValueDword64(0)) +
                            " records that will remain in the temporary DB");
    }
    // With databaseId values 0, 7 and 9, two rows go to disk and the row with 0 stays until an
    // Update gives it an id. Copy and delete use the same condition inside one transaction, so a
    // record is not lost between the tables.
    Exec("INSERT OR REPLACE INTO file_info SELECT * FROM temp_file_info WHERE databaseId > 0;");
    Exec("DELETE FROM temp_file_info WHERE databaseId > 0;");
    transaction.Commit();
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Error syncing files to sqlite.  Error: " + InfoText(error));
    throw;
  }
  // Measured after the commit, when the moved rows have left the memory table.
  const uint64_t used = MemoryUsed();
  Trace(VAM_FSTORE,
        "sqlite memory usage is: " + Count(used) + ", after syncing temp DB to hard drive");
  if (used > kReleaseMemoryAbove) {
    ReleaseMemory();
    Trace(VAM_FSTORE, "sqlite memory usage is: " + Count(MemoryUsed()) +
                          ", after asking sqlite to release memory");
  }
  timer.Mark();
  RunTime(VAM_FSTORE_PERFORMANCE, "YvamDatabase::Sync run time ", timer);
}

// --- removals ---

bool YVamDatabase::IsQueuedFolder(const TQ::YString& folder) const {
  // ParentOf returns an empty text for a path without a backslash; without this test the lookup
  // would go on to a bare separator.
  if (folder.empty()) return false;
  // Folders are queued as given, so both spellings, with and without the trailing separator, have
  // to be tried.
  return m_removeFolders.count(folder) || m_removeFolders.count(folder + "\\");
}

void YVamDatabase::QueueRemove(const TQ::YString& path, bool isFolder) {
  YIndexLock lock = LockIndex();
  // The flush comes before the new path is stored, so that path waits for the next batch, and it
  // is not queued if the flush throws. Only files count towards the limit, and while removals are
  // held the list grows past it.
  if (m_removeFiles.size() >= kRemoveFilesCapacity && !m_removesHeld) ProcessRemoves();
  if (isFolder) {
    m_removeFolders.insert(path);
  } else {
    m_removeFiles.push_back(path);
  }
}

// Lifting the hold deletes nothing by itself; the queue waits for a ProcessRemoves call or for
// QueueRemove to find the list full.
void YVamDatabase::HoldRemoves(bool hold) {
  YIndexLock lock = LockIndex();
  m_removesHeld = hold;
}

// Deletes the queued paths from file_info; a row in temp_file_info stays. The queues are cleared
// only after the commit, so a throw leaves them whole for a later call.
void YVamDatabase::ProcessRemoves() {
  YIndexLock lock = LockIndex();
  if (m_removeFolders.empty() && m_removeFiles.empty()) {
    Trace(SQLITE, "No files or paths to remove, skipping ProcessRemoves()");
    return;
  }
  if (m_removesHeld) {
    Trace(SQLITE, "Removals are held until the commit, skipping ProcessRemoves()");
    return;
  }
  Trace(SQLITE,
        "About to remove " + Count(m_removeFiles.size()) + " file records from hard drive.");
  Trace(SQLITE, "There are " + Count(m_removeFolders.size()) + " folder records cached.");
  // One transaction for the batch keeps it all or nothing, and spares SQLite a separate commit to
  // disk for each delete.
  YTransaction transaction(this);
  TQ::YCycleTimer overall, folderTimer, fileTimer;
  // A folder takes its own row (as queued, with or without its trailing
  // separator) and the rows below it, byte for byte: C:\a_b never takes
  // C:\a_bc or C:\axb. Below = at least "folder\" and less than
  // "folder]" in byte order ("]" follows "\").
  YQuery folders(this,
                 "DELETE FROM file_info WHERE path = ? OR path = ? OR (path >= ? AND path < ?);");
  for (const TQ::YString& folder : m_removeFolders) {
    const TQ::YString own = TQ::YUtil::RemovePathSep(folder, "\\");
    // With C:\a and C:\a\b both queued, the delete for C:\a covers C:\a\b, which is skipped. Just
    // the direct parent is looked up: C:\a\b\c queued with C:\a alone still gets its own delete,
    // which is redundant but does not change the result.
    if (IsQueuedFolder(ParentOf(own))) continue;
    const TQ::YString below = own + "\\";
    const uint64_t start = TQ::YCycleTimer::Now();
    try {
      folders.Reset();
      folders.ClearBindings();
      folders.BindString(own).BindString(below).BindString(below).BindString(own + "]");
      folders.Step();
    } catch (const TQ::YError& error) {
      Trace(SQLITE, "Error removing \"" + folder +
                        "\" from file_info, Raw error message from sqlite: " + InfoText(error));
      throw;
    }
    folderTimer.MarkWithStats(start);
  }
  YQuery files(this, "DELETE FROM file_info WHERE path = ?;");
  for (const TQ::YString& path : m_removeFiles) {
    // A file directly inside a queued folder already went with that folder's range above.
    if (IsQueuedFolder(ParentOf(path))) continue;
    const uint64_t start = TQ::YCycleTimer::Now();
    try {
      files.Reset();
      files.ClearBindings();
      files.BindString(path);
      files.Step();
    } catch (const TQ::YError& error) {
      Trace(VAM_FSTORE, "Error removing \"" + path +
                            "\" from file_info, Raw error message from sqlite: " + InfoText(error));
      throw;
    }
    fileTimer.MarkWithStats(start);
  }
  transaction.Commit();
  // A folder kept past its batch would hide the removals of rows written
  // below it afterwards (a folder emptied and filled again).
  m_removeFolders.clear();
  m_removeFiles.clear();
  overall.Mark();
  if (TQ::ClassTraceOn(VAM_FSTORE_PERFORMANCE)) {
    Trace(VAM_FSTORE_PERFORMANCE,
          "YVamDatabase::ProcessRemoves remove file database entries " + fileTimer.GetText());
    Trace(VAM_FSTORE_PERFORMANCE,
          "YVamDatabase::ProcessRemoves remove folder database entries " + folderTimer.GetText());
    RunTime(VAM_FSTORE_PERFORMANCE, "YVamDatabase::ProcessRemoves run time ", overall);
  }
}
