// One SQLite 3 connection per object, with prepared statements (YQuery),
// exclusive transactions that flatten nesting per thread (YTransaction),
// the connection holder (YConnection), fixed connection settings, the SQL
// function IsPathWithinPath(root, path) and optional tracing of every
// statement (levels SQLITE_QUERY and SQLITE_TRACE).
//
// Every failure throws TQ::YError at level 400 (CRITICAL), its summary
// traced first, kind 0 (own status), with the qualified function name:
// - 12021: an SQLite call failed; the information is sqlite3_errmsg ("database
//   is locked" when another connection keeps the lock past the busy limit),
//   or "Failed to open connection <path>" / "Failed to set pragma '<pragma>'
//   <errmsg>" when opening.
// - 36: misuse: "Statement not prepared", "Field index out of range",
//   "Invalid binding index:" (BindDword) / "Invalid binding index".
// An object keeps its state after a failure: a failed step leaves the
// statement for Reset, a failed prepare leaves the query without one.
//
// Busy: SQLite answers SQLITE_BUSY at once (the connection's busy handler
// says no); the wrapper retries, yielding first and then backing off in
// growing pauses, and gives up once the busy limit of the database (default
// YSQLITE_BUSY_LIMIT_MS) has passed for that one call.
//
// Locking: a database may be shared by threads. Step holds the database's
// recursive mutex while it runs and a transaction scope holds it for its
// whole life, so other threads' steps wait while a thread has a transaction
// open and the owner's own steps pass. Preparing, binding, resetting and
// reading columns take no lock: a query belongs to one thread. Queries must
// end before their database.
//
// Paths are Windows paths of the machine; ":memory:" and the empty path
// (a private temporary database) are given to SQLite as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/core/y_variant.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_thread_data.h"

struct sqlite3;
struct sqlite3_stmt;

namespace TQ {

enum : uint32_t {
  YSQLITE_FAILED = 12021,
  YSQLITE_BUSY_LIMIT_MS = 60000,
  YSQLITE_AUTO_INDEX = 0xFFFFFFFF,  // binders: the next automatic index
};

class YSqliteDb : public YBase {
 public:
  class YConnection : public YBase {
   public:
    // Opens the connection (OpenConnection).
    explicit YConnection(const YString& path, uint32_t busyLimitMs = YSQLITE_BUSY_LIMIT_MS);
    YConnection(const YConnection&) = delete;
    YConnection& operator=(const YConnection&) = delete;
    // Closes it (CloseConnection).
    ~YConnection() override;

    sqlite3* GetHandle() const { return m_handle; }
    const YString& GetPath() const { return m_path; }

   private:
    friend class YSqliteDb;

    sqlite3* m_handle;
    YString m_path;
  };

  class YQuery : public YBase {
   public:
    // Unprepared; with sql also prepared, unless the text is empty.
    explicit YQuery(const YSqliteDb* db);
    explicit YQuery(const YSqliteDb& db);
    YQuery(const YSqliteDb* db, const YString& sql);
    YQuery(const YSqliteDb& db, const YString& sql);
    // Takes the statement over; the source is left without one.
    YQuery(YQuery&& other);
    // Finalizes this statement, then takes the other's over.
    YQuery& operator=(YQuery&& other);
    YQuery(const YQuery&) = delete;
    YQuery& operator=(const YQuery&) = delete;
    // Finalize().
    ~YQuery() override;

    // Finalizes the current statement, then Prepare(sql).
    YQuery& operator=(const YString& sql);
    // Without a statement Prepare(text); with one, binds text at the next
    // automatic index and appends it to the stored SQL text.
    YQuery& operator+=(const YString& text);

    // Prepares the first statement of sql (a statement still held is
    // finalized first). 12021 on failure.
    void Prepare(const YString& sql);
    // The next row: false when one is available, true at the end of the
    // rows and, without calling SQLite, once the end was reached or when
    // nothing is prepared. 12021 on failure.
    bool Step();
    // Makes the statement runnable again (bindings stay). 12021 on failure.
    void Reset();
    // Unbinds every parameter; the automatic index starts again at 1.
    void ClearBindings();
    void ResetAndClear();
    void Finalize();
    // Parameters of the statement, asked once per statement.
    uint32_t CountBindings();

    bool IsPrepared() const { return m_statement != nullptr; }
    bool Eof() const { return m_eof; }
    uint32_t GetFieldCount() const { return m_fieldCount; }
    const YSqliteDb* GetDb() const { return m_db; }
    const YString& GetSql() const { return m_sql; }

    // Columns of the current row by 0-based index; 36 "Field index out of
    // range" when no row is current or the index is not below the field
    // count. SQLite's conversions apply: null reads as 0 and "".
    uint32_t GetFieldType(uint32_t index) const;  // 1 int, 2 float, 3 text, 4 blob, 5 null
    YString GetFieldDeclType(uint32_t index) const;
    YString GetFieldName(uint32_t index) const;
    uint32_t GetFieldValueDword(uint32_t index) const;
    uint64_t GetFieldValueDword64(uint32_t index) const;
    double GetFieldValueDouble(uint32_t index) const;
    YString GetFieldValue(uint32_t index) const;

    // 1-based parameter index, YSQLITE_AUTO_INDEX for the next automatic
    // one (which then advances). 36 without a statement or for an index 0
    // or beyond CountBindings. BindDword stores 32 bits signed.
    YQuery& BindDword(uint32_t value, uint32_t index = YSQLITE_AUTO_INDEX);
    YQuery& BindDword64(uint64_t value, uint32_t index = YSQLITE_AUTO_INDEX);
    YQuery& BindString(const YString& value, uint32_t index = YSQLITE_AUTO_INDEX);
    YQuery& BindNull(uint32_t index = YSQLITE_AUTO_INDEX);

   private:
    // The checked parameter index; traces the value while SQLITE_QUERY is on.
    uint32_t BindIndex(uint32_t index, const char* function, const char* invalidText,
                       const YVariant& traced);
    // Raises a failed bind; advances the automatic index when it was used.
    void BindDone(int result, uint32_t given, const char* function);
    // The trace prefix: the query's class name.
    YString ClassName() const;
    void CheckField(uint32_t index, const char* function) const;
    void TraceStep() const;
    void TraceRow() const;
    void ResetTraceValues();

    bool m_eof;
    uint32_t m_fieldCount;
    sqlite3_stmt* m_statement;
    const YSqliteDb* m_db;
    uint32_t m_autoIndex;
    YString m_sql;
    uint32_t m_parameterCount;  // 0xFFFFFFFF: not asked yet
    std::vector<YVariant> m_traceValues;
    bool m_stepFailed;  // sqlite3_reset then repeats the step's error
  };

  class YTransaction : public YBase {
   public:
    // Takes the calling thread's depth (0 at first), locks the database's
    // mutex until destruction, then Begin().
    explicit YTransaction(const YSqliteDb* db);
    explicit YTransaction(const YSqliteDb& db);
    YTransaction(const YTransaction&) = delete;
    YTransaction& operator=(const YTransaction&) = delete;
    // Rolls back when the scope still owns its transaction ("rollback;";
    // a failure is traced and dropped), then unlocks.
    ~YTransaction() override;

    // "begin transaction exclusive;" when no scope of this thread has a
    // transaction of this database open; otherwise joins it (nothing).
    void Begin();
    // "commit transaction;" when the scope owns the transaction; else
    // nothing.
    void Commit();

   private:
    const YSqliteDb* m_db;
    bool m_noTransaction;
    uint32_t* m_depth;
    YMutex::YLock m_lock;
  };

  // Opens the connection with the fixed settings. busyLimitMs bounds each
  // call's waiting for another connection's lock.
  explicit YSqliteDb(const YString& path, uint32_t busyLimitMs = YSQLITE_BUSY_LIMIT_MS);
  YSqliteDb(const YSqliteDb&) = delete;
  YSqliteDb& operator=(const YSqliteDb&) = delete;
  ~YSqliteDb() override;

  // Prepares sql and steps it once; rows are not read.
  void Exec(const YString& sql) const;
  // Prepares sql and steps it once: the query stands on its first row, or
  // at the end.
  YQuery ExecQuery(const YString& sql) const;

  int LastError() const;
  YString LastErrorString() const;
  // SQLite's memory in use in the process, and its peak (reset on demand).
  uint64_t MemoryUsed() const;
  uint64_t MemoryHighWater(bool reset) const;
  // Frees what the connection's caches can give back; SQLite's result.
  int ReleaseMemory();

  const YString& GetPath() const { return m_path; }
  uint32_t GetBusyLimit() const { return m_busyLimitMs; }

  // A GLOB pattern that matches text literally: "[" becomes "[[]", "*"
  // "[*]" and "?" "[?]"; nothing else changes.
  static YString EscapeGlobWildcards(const YString& text);

 protected:
  // Derived databases register further SQL functions here; not called by
  // this class.
  virtual void CreateFunctions(YConnection& connection);

  static sqlite3* OpenConnection(const YString& path);
  static sqlite3* OpenConnection(const YString& path, uint32_t busyLimitMs);
  // sqlite3_close; its result is ignored.
  static void CloseConnection(sqlite3* handle, const YString& path);

  uint64_t GetLastInsertedOID() const;
  YConnection& GetConnection() { return m_connection; }
  // The database's lock, as steps and transactions take it: a derived
  // database holds it where no other thread's statement may run, such as
  // across a Reopen.
  YMutex::YLock LockConnection() const { return m_mutex.Lock(); }
  // Under the database's lock: closes the connection, runs whileClosed,
  // then opens path with the same settings and takes it as the database's
  // path. When the open fails the database is left without a connection
  // (every statement then fails) and the error is raised; LastError and
  // LastErrorString then tell SQLite's code and text of the failed open.
  void Reopen(const YString& path, const std::function<void()>& whileClosed = {});

  // Calls call until it answers something other than SQLITE_BUSY or
  // limitMs has passed; the first retries come after a yield (pause: a
  // yield and 1 ms), later ones after pauses growing to 64 ms.
  static int RetryWhileBusy(const std::function<int()>& call, bool pause, uint32_t limitMs);

 private:
  YString m_path;
  uint32_t m_busyLimitMs;
  YConnection m_connection;
  mutable YThreadData<uint32_t> m_depth;
  mutable YMutex m_mutex;
  int m_openError = 0;  // of a failed Reopen, while there is no connection
  YString m_openErrorText;
};

}  // namespace TQ
