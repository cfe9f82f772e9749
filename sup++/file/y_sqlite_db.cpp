// The SQLite database object: its connection, settings, busy retries, SQL
// function and transaction scopes. Statements are in y_sqlite_query.cpp.
#include "sup++/file/y_sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup/core/global_data.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YSqliteDb";

// In this order on every new connection. SQLite knows no journal mode
// NONE: it answers the current mode, so the rollback journal stays.
const char* const kSettings[] = {
    "PRAGMA cache_size = -10240",      "PRAGMA synchronous = OFF",
    "PRAGMA journal_mode=NONE",        "PRAGMA auto_vacuum=NONE",
    "PRAGMA encoding = \"UTF-8\"",     "PRAGMA case_sensitive_like = ON",
    "PRAGMA locking_mode = EXCLUSIVE",
};

// Retries after a plain yield (or a 1 ms pause) come first; a lock that
// lasts longer is waited for in growing sleeps.
constexpr uint32_t kQuickRetries = 64;
constexpr uint32_t kLongestPauseMs = 64;

bool TraceOn(uint32_t level) { return SvcGetGlobalDataEx()->traceEnabled[level] != 0; }

// SQLite must answer busy at once: the wrapper's own loops wait.
int NeverWait(void*, int) { return 0; }

int TraceStatement(unsigned type, void*, void*, void* text) {
  if (type == SQLITE_TRACE_STMT && text && TraceOn(SQLITE_TRACE))
    Msg(SQLITE_TRACE, "%s", static_cast<const char*>(text));
  return 0;
}

YString TextArgument(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  return YString(text ? reinterpret_cast<const char*>(text) : "");
}

// IsPathWithinPath(root, path): 1 when path lies within root. Nothing may
// leave through SQLite's C frames.
void IsPathWithinPathFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  if (count != 2) {
    sqlite3_result_error(context, "IsPathWithinPath takes two arguments", -1);
    return;
  }
  try {
    const YString root = YUtil::ConvertToOsPathSep(TextArgument(values[0]));
    const YString path = YUtil::ConvertToOsPathSep(TextArgument(values[1]));
    sqlite3_result_int(context, YUtil::IsPathWithinPath(path, root) ? 1 : 0);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

// The file SQLite opens: the host file behind the Windows path.
std::string FileOf(const YString& path) {
  if (path.empty() || path == ":memory:") return path;
  std::string host;
  if (platform::ToHostPath(path.c_str(), &host) != 0) return path;
  return host;
}

}  // namespace

int YSqliteDb::RetryWhileBusy(const std::function<int()>& call, bool pause, uint32_t limitMs) {
  int result = call();
  if (result != SQLITE_BUSY) return result;
  const uint32_t start = SvcGetTimeInMilliseconds();
  for (uint32_t attempt = 0; result == SQLITE_BUSY; ++attempt) {
    const uint32_t elapsed = SvcGetTimeInMilliseconds() - start;
    if (elapsed >= limitMs) break;
    if (attempt < kQuickRetries) {
      if (pause)
        SvcPollingDispatch();
      else
        SvcDispatch();
    } else {
      const uint32_t shift = std::min<uint32_t>(attempt - kQuickRetries, 6);
      SvcDelay(std::min<uint32_t>({1u << shift, kLongestPauseMs, limitMs - elapsed}));
    }
    result = call();
  }
  return result;
}

namespace {
// What the last failed open of this thread was told by SQLite, for Reopen.
struct OpenFailure {
  int code;
  std::string text;
};
thread_local OpenFailure t_openFailure{SQLITE_OK, ""};
}  // namespace

sqlite3* YSqliteDb::OpenConnection(const YString& path) {
  return OpenConnection(path, YSQLITE_BUSY_LIMIT_MS);
}

sqlite3* YSqliteDb::OpenConnection(const YString& path, uint32_t busyLimitMs) {
  const char* function = "TQ::YSqliteDb::OpenConnection";
  sqlite3* handle = nullptr;
  if (sqlite3_open(FileOf(path).c_str(), &handle) != SQLITE_OK) {
    t_openFailure = {handle ? sqlite3_errcode(handle) : SQLITE_CANTOPEN,
                     handle ? sqlite3_errmsg(handle) : "unable to open database file"};
    // A failed open still hands out a handle to free.
    sqlite3_close(handle);
    YString info("Failed to open connection ");
    info += path;
    YRaiseInfo(CRITICAL, YSQLITE_FAILED, YERROR_KIND_STATUS, __LINE__, kSource, function,
               info.c_str());
  }
  sqlite3_busy_handler(handle, NeverWait, nullptr);
  sqlite3_create_function(handle, "IsPathWithinPath", 2, SQLITE_UTF8, nullptr,
                          IsPathWithinPathFunction, nullptr, nullptr);
  if (TraceOn(SQLITE_TRACE)) sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, TraceStatement, nullptr);
  for (const char* setting : kSettings) {
    const int result =
        RetryWhileBusy([&] { return sqlite3_exec(handle, setting, nullptr, nullptr, nullptr); },
                       false, busyLimitMs);
    if (result != SQLITE_OK) {
      t_openFailure = {sqlite3_errcode(handle), sqlite3_errmsg(handle)};
      YString info("Failed to set pragma '");
      info += setting;
      info += "' ";
      info += sqlite3_errmsg(handle);
      sqlite3_close(handle);
      YRaiseInfo(CRITICAL, YSQLITE_FAILED, YERROR_KIND_STATUS, __LINE__, kSource, function,
                 info.c_str());
    }
  }
  return handle;
}

void YSqliteDb::CloseConnection(sqlite3* handle, const YString&) { sqlite3_close(handle); }

YSqliteDb::YConnection::YConnection(const YString& path, uint32_t busyLimitMs)
    : YBase("YSqliteDb::YConnection", true),
      m_handle(YSqliteDb::OpenConnection(path, busyLimitMs)),
      m_path(path) {}

YSqliteDb::YConnection::~YConnection() { YSqliteDb::CloseConnection(m_handle, m_path); }

YSqliteDb::YSqliteDb(const YString& path, uint32_t busyLimitMs)
    : YBase("YSqlite", true),
      m_path(path),
      m_busyLimitMs(busyLimitMs),
      m_connection(path, busyLimitMs),
      m_depth([] { return new uint32_t(0); }) {}

YSqliteDb::~YSqliteDb() {}

void YSqliteDb::Reopen(const YString& path, const std::function<void()>& whileClosed) {
  YMutex::YLock lock = m_mutex.Lock();
  CloseConnection(m_connection.m_handle, m_connection.m_path);
  m_connection.m_handle = nullptr;
  m_connection.m_path = path;
  m_path = path;
  if (whileClosed) whileClosed();
  t_openFailure = {SQLITE_OK, ""};
  try {
    m_connection.m_handle = OpenConnection(path, m_busyLimitMs);
  } catch (const YError&) {
    m_openError = t_openFailure.code;
    m_openErrorText = YString(t_openFailure.text.c_str());
    throw;
  }
}

void YSqliteDb::CreateFunctions(YConnection&) {}

void YSqliteDb::Exec(const YString& sql) const {
  YQuery query(this, sql);
  query.Step();
}

YSqliteDb::YQuery YSqliteDb::ExecQuery(const YString& sql) const {
  YQuery query(this, sql);
  query.Step();
  return query;
}

int YSqliteDb::LastError() const {
  return m_connection.GetHandle() ? sqlite3_errcode(m_connection.GetHandle()) : m_openError;
}

YString YSqliteDb::LastErrorString() const {
  return m_connection.GetHandle() ? YString(sqlite3_errmsg(m_connection.GetHandle()))
                                  : m_openErrorText;
}

uint64_t YSqliteDb::MemoryUsed() const { return uint64_t(sqlite3_memory_used()); }

uint64_t YSqliteDb::MemoryHighWater(bool reset) const {
  return uint64_t(sqlite3_memory_highwater(reset ? 1 : 0));
}

int YSqliteDb::ReleaseMemory() { return sqlite3_db_release_memory(m_connection.GetHandle()); }

uint64_t YSqliteDb::GetLastInsertedOID() const {
  return uint64_t(sqlite3_last_insert_rowid(m_connection.GetHandle()));
}

YString YSqliteDb::EscapeGlobWildcards(const YString& text) {
  YString escaped(text);
  // A name's "[" would open a character class: it is escaped first, before
  // the brackets of the other escapes appear.
  escaped.Replace("[", "[[]");
  escaped.Replace("*", "[*]");
  escaped.Replace("?", "[?]");
  return escaped;
}

YSqliteDb::YTransaction::YTransaction(const YSqliteDb* db)
    : YBase("YSqliteDb::YTransaction", true),
      m_db(db),
      m_noTransaction(true),
      m_depth(db->m_depth.GetThreadSpecificData(true)),
      m_lock(db->m_mutex.Lock()) {
  Begin();
}

YSqliteDb::YTransaction::YTransaction(const YSqliteDb& db) : YTransaction(&db) {}

YSqliteDb::YTransaction::~YTransaction() {
  if (!m_noTransaction) {
    try {
      m_db->Exec("rollback;");
    } catch (const YError&) {
      // Traced where it was raised; the scope must still end.
    }
    m_noTransaction = true;
    --*m_depth;
  }
}

void YSqliteDb::YTransaction::Begin() {
  if (*m_depth != 0 || !m_noTransaction) return;
  m_db->Exec("begin transaction exclusive;");
  m_noTransaction = false;
  ++*m_depth;
}

void YSqliteDb::YTransaction::Commit() {
  if (m_noTransaction) return;
  m_db->Exec("commit transaction;");
  m_noTransaction = true;
  --*m_depth;
}

}  // namespace TQ
