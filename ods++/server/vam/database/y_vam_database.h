// The object's local file index: one SQLite database per backup object,
// holding the files sent to the server (file_info), the records of the
// running backup not yet acknowledged (the memory table temp_file_info),
// the piece stream's commit state and the object XML.
//
// Construction opens the configured path (section "fileStores", else the
// database folder), rebuilds a database that SQLite finds corrupt (codes
// 11, 24, 26: the callback gets SQLite's text) and creates the schema.
// Destruction syncs nothing: owners sync first.
//
// Placement: construction moves a moved database back when its default
// volume has room, then off a volume with less than 1 GiB free to the fixed
// volume with the most room (4 GiB beyond the file), into
// "<product> Database" at its root; "fileStores" then names the file.
//
// Locking: m_mutex (recursive) guards the removal queues and the rebuild
// table. The record operations hold the database's own lock from their
// first statement to their last, so that a move, which holds it from its
// flush to its reopen, never closes a connection under one of them. Every
// holder of m_mutex takes the database's lock first.
//
// Raises TQ::YError of TQ::YSqliteDb (CRITICAL, 12021) for SQLite failures,
// and the GUID parse error of a commit record that holds no GUID.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sup++/core/y_guid.h"
#include "sup++/file/y_sqlite_db.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

namespace TQ {
class YLogBase;
}

class YVamDatabase : public TQ::YSqliteDb {
 public:
  using CorruptionCallback = std::function<void(const TQ::YString&)>;

  // One row of file_info or temp_file_info.
  struct YFileRecord {
    YFileRecord() = default;
    // The current row of a query, field by column name; other columns are
    // ignored, fields without a column keep their defaults.
    explicit YFileRecord(TQ::YSqliteDb::YQuery& query);

    TQ::YString GetPath() const { return path; }
    TQ::YString ToString() const;

    TQ::YString path;
    uint64_t backupSessionTime = 0;
    uint64_t sequenceId = 0;
    uint64_t metadataSize = 0;
    uint64_t databaseId = 0;
    TQ::YString metadataHash;
  };

  // The commit_info row (id 1).
  struct YCommitRecord {
    TQ::YString ToString() const;

    TQ::YGuid commitId;
    uint64_t lastValidServerSequenceId = 0;
    uint64_t lastValidClientSequenceId = 0;
  };

  // The xml_info row (id 1); the numbers are only shown, not stored.
  struct YXmlRecord {
    TQ::YString ToString() const;

    TQ::YString doc;
    uint64_t sequenceId = 0;
    uint64_t backupSessionTime = 0;
  };

  static constexpr uint32_t kRemoveFilesCapacity = 8192;
  static constexpr uint64_t kReleaseMemoryAbove = 104857600;

  YVamDatabase(const TQ::YString& name, CorruptionCallback callback);
  ~YVamDatabase() override;

  TQ::YString GetName() const { return m_name; }
  TQ::YString GetPath() const { return TQ::YSqliteDb::GetPath(); }

  void CreateSchema();
  // Closes the connection, deletes the file and opens an empty database on
  // the same path; corrupt first hands SQLite's last error to the callback.
  void Rebuild(bool corrupt);
  // Free pages / pages, at most 1.
  double GetFragmentation();
  void Compact();

  // --- records ---
  bool Find(YCommitRecord& out);
  // The memory row first, then file_info; out is untouched when neither.
  bool Find(const TQ::YString& key, YFileRecord& out);
  bool Find(const YFileRecord& record);
  void Add(const YCommitRecord& record);
  // A path already in the memory table raises the key violation.
  void Add(const YFileRecord& record);
  void Add(const YXmlRecord& record);
  void Update(const YFileRecord& record);
  // Straight to file_info, or with "InMemoryDatabaseRebuilds" (default
  // Yes) to the rebuild table merged at the next Sync.
  void InsertToDisk(const YFileRecord& record);
  void BeginDatabaseRebuild();
  void FinalizeDatabaseRebuild();
  // Moves the memory rows with databaseId > 0 (as signed) to file_info.
  void Sync();
  // Queued removals touch file_info only, at the next ProcessRemoves. A
  // folder leaves the queue once its batch is committed, so rows written
  // below it later are removed by their own later removals.
  void QueueRemove(const TQ::YString& path, bool isFolder);
  void ProcessRemoves();
  // While held, queued removals stay queued: the queue does not flush when
  // full and ProcessRemoves leaves them, until the hold is released. The
  // removals a backup reports at its end so wait for the server's commit:
  // an agent that ends before it finds and reports them again.
  void HoldRemoves(bool hold);

  // --- placement ---
  TQ::YString GetDefaultDatabasePath() const;
  TQ::YString GetDatabasePath() const;
  bool IsDatabasePathMoved() const;
  uint64_t GetDatabaseSize() const;
  // Never raises: a failure is traced and the database stays.
  void MoveBackToDefaultPath();
  // The new path, or empty when the database stayed (also while a walk
  // runs: the next check moves it). Raises 127 "No free space for agent
  // database" when no volume took it. A volume whose free space cannot be
  // read is never a target.
  TQ::YString CheckDatabasePath(bool force);
  // Moves the open database file with the memory rows and records newPath
  // under "fileStores" once the copy is whole. On a failure the old file is
  // open again with its memory rows and the error raised.
  void LiveMove(const TQ::YString& oldPath, const TQ::YString& newPath);
  bool IsMoved() const { return m_moved; }

  // Held by a walk over file_info from before its query is prepared to
  // after its last step: a move, which reopens the connection, waits for
  // the next check rather than leave the walk on the closed connection.
  class YWalk {
   public:
    explicit YWalk(const YVamDatabase& database);
    ~YWalk();
    YWalk(const YWalk&) = delete;
    YWalk& operator=(const YWalk&) = delete;

   private:
    const YVamDatabase& m_database;
  };

  static constexpr uint64_t kKeepFreeSpace = 1073741824;     // 1 GiB
  static constexpr uint64_t kTargetExtraSpace = 4294967296;  // 4 GiB

 private:
  // Probes the opened file; a corruption code rebuilds it, others raise.
  void Probe();
  // After a move's reopen: the memory table again from on_disk_temporary,
  // and the cached insert prepared again when there was one.
  void RestoreMemoryTable(bool prepareInsert);
  // The schema's statements of the attached memory database and its table.
  void CreateMemoryTable();
  void PrepareInsertToDisk();
  // Finalizes the kept statements: they belong to the connection, which
  // they would keep from closing.
  void ReleaseStatements();
  // The memory table's row of path, else file_info's, on kept statements;
  // read into out when given.
  bool FindRow(const TQ::YString& path, YFileRecord* out);
  // Whether file_info_rebuild exists on the connection now.
  bool RebuildTableExists();
  // The database's lock, then the index's: the one order of the two.
  struct YIndexLock {
    TQ::YMutex::YLock connection;
    TQ::YMutex::YLock index;
  };
  YIndexLock LockIndex() const;
  // Whether the folder is a key of the folder map, with or without its
  // trailing separator.
  bool IsQueuedFolder(const TQ::YString& folder) const;
  void Trace(uint32_t level, const TQ::YString& text) const;
  void RunTime(uint32_t level, const char* text, const class TQ::YCycleTimer& timer) const;
  static void BindRecord(TQ::YSqliteDb::YQuery& query, const YFileRecord& record);
  // One file record written to the memory table by statement, with the
  // detail line (action, path, place), the failure's trace and run time.
  void WriteMemoryRecord(const YFileRecord& record, const char* statement, const char* action,
                         const char* place, const char* failure, const char* runTime);
  static void ReadRecord(TQ::YSqliteDb::YQuery& query, YFileRecord& out);

  TQ::YString m_name;
  CorruptionCallback m_corruptCallback;
  mutable TQ::YMutex m_mutex;
  std::vector<TQ::YString> m_removeFiles;
  std::set<TQ::YString> m_removeFolders;
  bool m_removesHeld = false;
  mutable uint32_t m_walks = 0;  // under the connection's lock
  bool m_rebuildTableActive;
  bool m_moved;
  std::shared_ptr<TQ::YSqliteDb::YQuery> m_insertToDiskQuery;
  bool m_inMemoryRebuild = false;  // the setting m_insertToDiskQuery was made for
  std::shared_ptr<TQ::YSqliteDb::YQuery> m_rebuildTableQuery;
  std::shared_ptr<TQ::YSqliteDb::YQuery> m_findQueries[2];  // memory table, file_info
};

TQ::YLogBase& operator<<(TQ::YLogBase& log, const YVamDatabase::YFileRecord& record);
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YVamDatabase::YCommitRecord& record);
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YVamDatabase::YXmlRecord& record);
