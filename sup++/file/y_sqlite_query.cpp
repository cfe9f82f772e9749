// Prepared statements of the SQLite database object: prepare, step, bind,
// read columns, and the statement trace.
#include <sqlite3.h>

#include <utility>

#include "sup++/core/y_error.h"
#include "sup++/file/y_sqlite_db.h"
#include "sup++/util/number_string.h"
#include "sup/core/global_data.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YSqliteDb";
// Marks a parameter count not yet asked of SQLite; 0 will not do, since a statement without
// parameters really has that count.
constexpr uint32_t kNotAsked = 0xFFFFFFFF;

// Reads the flag afresh on each call, so tracing can be switched while a query lives.
bool QueryTraceOn() { return SvcGetGlobalDataEx()->traceEnabled[SQLITE_QUERY] != 0; }

[[noreturn]] void Misuse(uint32_t line, const char* function, const char* info) {
  YRaiseInfo(CRITICAL, 36, YERROR_KIND_STATUS, line, kSource, function, info);
}

// The connection keeps the error text only until a later call replaces it, so raise before using
// the handle again.
[[noreturn]] void Failed(uint32_t line, const char* function, sqlite3* handle) {
  YRaiseInfo(CRITICAL, YSQLITE_FAILED, YERROR_KIND_STATUS, line, kSource, function,
             sqlite3_errmsg(handle));
}

}  // namespace

YSqliteDb::YQuery::YQuery(const YSqliteDb* db)
    : YBase("YSqliteDb::YQuery", true),
      m_eof(false),
      m_fieldCount(0),
      m_statement(nullptr),
      m_db(db),
      m_autoIndex(1),
      m_parameterCount(kNotAsked),
      m_stepFailed(false) {}

YSqliteDb::YQuery::YQuery(const YSqliteDb& db) : YQuery(&db) {}

YSqliteDb::YQuery::YQuery(const YSqliteDb* db, const YString& sql) : YQuery(db) {
  // With an empty text the query stays unprepared: Step returns true at once, and a later +=
  // prepares its text.
  if (!sql.empty()) Prepare(sql);
}

YSqliteDb::YQuery::YQuery(const YSqliteDb& db, const YString& sql) : YQuery(&db, sql) {}

YSqliteDb::YQuery::YQuery(YQuery&& other)
    : YBase(other),
      m_eof(other.m_eof),
      m_fieldCount(other.m_fieldCount),
      m_statement(other.m_statement),
      m_db(other.m_db),
      m_autoIndex(other.m_autoIndex),
      m_sql(std::move(other.m_sql)),
      m_parameterCount(kNotAsked),
      m_traceValues(std::move(other.m_traceValues)),
      m_stepFailed(other.m_stepFailed) {
  // Cleared before Finalize, which would otherwise free the statement this object has just taken
  // over.
  other.m_statement = nullptr;
  other.Finalize();
}

YSqliteDb::YQuery& YSqliteDb::YQuery::operator=(YQuery&& other) {
  // On self-assignment Finalize would free the very statement that is to be kept.
  if (this == &other) return *this;
  Finalize();
  m_eof = other.m_eof;
  m_fieldCount = other.m_fieldCount;
  m_statement = other.m_statement;
  m_db = other.m_db;
  m_autoIndex = other.m_autoIndex;
  m_sql = std::move(other.m_sql);
  m_parameterCount = kNotAsked;
  m_traceValues = std::move(other.m_traceValues);
  m_stepFailed = other.m_stepFailed;
  other.m_statement = nullptr;
  other.Finalize();
  return *this;
}

YSqliteDb::YQuery::~YQuery() { Finalize(); }

YSqliteDb::YQuery& YSqliteDb::YQuery::operator=(const YString& sql) {
  Finalize();
  Prepare(sql);
  return *this;
}

YSqliteDb::YQuery& YSqliteDb::YQuery::operator+=(const YString& text) {
  if (!m_statement) {
    Prepare(text);
    return *this;
  }
  // Binds first, so a failed bind throws before m_sql changes. The appended text shows only in
  // GetSql and the trace; the prepared statement is not compiled again.
  BindString(text);
  m_sql += text;
  return *this;
}

void YSqliteDb::YQuery::Prepare(const YString& sql) {
  Finalize();
  sqlite3* handle = m_db->m_connection.GetHandle();
  // Kept local until the prepare succeeds; after a failure the query has no statement, though
  // m_sql still holds the earlier text.
  sqlite3_stmt* statement = nullptr;
  const int result = RetryWhileBusy(
      [&] {
        // The length includes the terminating zero, which spares SQLite a copy of the text. No
        // tail pointer is passed, so text after the first statement is ignored.
        return sqlite3_prepare_v2(handle, sql.c_str(), int(sql.size() + 1), &statement, nullptr);
      },
      true, m_db->m_busyLimitMs);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement);
    Failed(__LINE__, "TQ::YSqliteDb::YQuery::Prepare", handle);
  }
  m_statement = statement;
  m_sql = sql;
  m_autoIndex = 1;
  m_eof = false;
  m_stepFailed = false;
  m_parameterCount = kNotAsked;
  m_fieldCount = 0;
  // Has to follow the assignment of m_statement and the reset of the count, because it sizes the
  // values through CountBindings.
  ResetTraceValues();
}

bool YSqliteDb::YQuery::Step() {
  // A further sqlite3_step after SQLITE_DONE could run the statement again from the start. For two
  // rows the calls return false, false, true, and then true until Reset.
  if (m_eof || !m_statement) return true;
  // Held to the end of the method, so the trace and the error text are also read under the lock.
  YMutex::YLock lock = m_db->m_mutex.Lock();
  if (QueryTraceOn()) TraceStep();
  const int result =
      RetryWhileBusy([&] { return sqlite3_step(m_statement); }, false, m_db->m_busyLimitMs);
  if (result == SQLITE_DONE) {
    m_eof = true;
    m_fieldCount = 0;
    if (QueryTraceOn()) Msg(SQLITE_QUERY, "%s sqlite3_step: SQLITE_DONE", ClassName().c_str());
  } else if (result == SQLITE_ROW) {
    // The count is set only while a row is current; CheckField relies on this to refuse column
    // reads at other times.
    m_fieldCount = uint32_t(sqlite3_column_count(m_statement));
    if (QueryTraceOn()) TraceRow();
  } else {
    // Recorded before the throw, so that a later Reset can tell the repeated error from a new one.
    m_stepFailed = true;
    m_fieldCount = 0;
    Failed(__LINE__, "TQ::YSqliteDb::YQuery::Step", m_db->m_connection.GetHandle());
  }
  return m_eof;
}

void YSqliteDb::YQuery::Reset() {
  if (!m_statement) return;
  // After a step that ended in SQLITE_BUSY the first reset answers SQLITE_BUSY too, and the retry
  // calls it again.
  int result =
      RetryWhileBusy([&] { return sqlite3_reset(m_statement); }, true, m_db->m_busyLimitMs);
  // After a failed step the reset itself succeeds and only repeats the
  // step's error, which was reported already.
  if (m_stepFailed) result = SQLITE_OK;
  // The state is put back before a failure is raised, so Step may be tried again even if this
  // throws.
  m_stepFailed = false;
  m_eof = false;
  m_fieldCount = 0;
  if (result != SQLITE_OK)
    Failed(__LINE__, "TQ::YSqliteDb::YQuery::Reset", m_db->m_connection.GetHandle());
}

void YSqliteDb::YQuery::ClearBindings() {
  if (!m_statement) return;
  // Binding calls never meet a lock: no busy retry.
  const int result = sqlite3_clear_bindings(m_statement);
  if (result != SQLITE_OK)
    Failed(__LINE__, "TQ::YSqliteDb::YQuery::ClearBindings", m_db->m_connection.GetHandle());
  m_autoIndex = 1;
  ResetTraceValues();
}

// Reset comes first because SQLite refuses new bindings on a statement that was stepped and not
// reset. Afterwards values can be bound from index 1 again.
void YSqliteDb::YQuery::ResetAndClear() {
  Reset();
  ClearBindings();
}

// Returns the query to its unprepared state and may be called repeatedly. The result of
// sqlite3_finalize is dropped, as it only repeats an earlier step's error. m_sql is kept, so
// GetSql still tells the last text.
void YSqliteDb::YQuery::Finalize() {
  if (m_statement) sqlite3_finalize(m_statement);
  m_statement = nullptr;
  m_eof = false;
  m_stepFailed = false;
  m_autoIndex = 1;
  m_parameterCount = kNotAsked;
  m_fieldCount = 0;
  m_traceValues.clear();
}

uint32_t YSqliteDb::YQuery::CountBindings() {
  if (!m_statement) return 0;
  // SQLite answers with the largest parameter index, not the number of distinct parameters: a
  // statement whose only parameter is ?5 gives 5.
  if (m_parameterCount == kNotAsked)
    m_parameterCount = uint32_t(sqlite3_bind_parameter_count(m_statement));
  return m_parameterCount;
}

void YSqliteDb::YQuery::CheckField(uint32_t index, const char* function) const {
  // The count is 0 before the first row, at the end and after a failed step, so even index 0 is
  // refused then.
  if (index >= m_fieldCount) Misuse(__LINE__, function, "Field index out of range");
  if (!m_statement) Misuse(__LINE__, function, "Statement not prepared");
}

// Ask for the type before reading the value: a conversion made by a value getter leaves SQLite's
// type answer undefined.
uint32_t YSqliteDb::YQuery::GetFieldType(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldType");
  return uint32_t(sqlite3_column_type(m_statement, int(index)));
}

YString YSqliteDb::YQuery::GetFieldDeclType(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldDeclType");
  return YString(sqlite3_column_decltype(m_statement, int(index)));
}

YString YSqliteDb::YQuery::GetFieldName(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldName");
  return YString(sqlite3_column_name(m_statement, int(index)));
}

uint32_t YSqliteDb::YQuery::GetFieldValueDword(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldValueDword");
  // SQLite keeps the low 32 bits of a larger integer, so 4294967297 reads as 1, and a stored -1
  // reads as 4294967295.
  return uint32_t(sqlite3_column_int(m_statement, int(index)));
}

uint64_t YSqliteDb::YQuery::GetFieldValueDword64(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldValueDword64");
  return uint64_t(sqlite3_column_int64(m_statement, int(index)));
}

double YSqliteDb::YQuery::GetFieldValueDouble(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldValueDouble");
  return sqlite3_column_double(m_statement, int(index));
}

YString YSqliteDb::YQuery::GetFieldValue(uint32_t index) const {
  CheckField(index, "TQ::YSqliteDb::YQuery::GetFieldValue");
  const unsigned char* text = sqlite3_column_text(m_statement, int(index));
  // SQLite gives a null pointer for an SQL null, which becomes an empty string; GetFieldType tells
  // the two apart.
  return YString(text ? reinterpret_cast<const char*>(text) : "");
}

uint32_t YSqliteDb::YQuery::BindIndex(uint32_t index, const char* function, const char* invalidText,
                                      const YVariant& traced) {
  if (!m_statement) Misuse(__LINE__, function, "Statement not prepared");
  // An explicit index leaves the automatic one alone. With three parameters, three automatic binds
  // use 1, 2 and 3; a fourth chooses 4, which is above the count and raises.
  const uint32_t chosen = index == YSQLITE_AUTO_INDEX ? m_autoIndex : index;
  if (chosen == 0 || chosen > CountBindings()) Misuse(__LINE__, function, invalidText);
  // The values were sized only if tracing was on at the last prepare or clear, hence the size
  // test. The value is noted before SQLite has accepted it.
  if (QueryTraceOn() && chosen <= m_traceValues.size()) m_traceValues[chosen - 1] = traced;
  return chosen;
}

void YSqliteDb::YQuery::BindDone(int result, uint32_t given, const char* function) {
  if (result != SQLITE_OK) Failed(__LINE__, function, m_db->m_connection.GetHandle());
  // Tests the index the caller gave, not the chosen one. A failed bind has thrown by now, so the
  // same automatic index is used on the next try.
  if (given == YSQLITE_AUTO_INDEX) ++m_autoIndex;
}

YSqliteDb::YQuery& YSqliteDb::YQuery::BindDword(uint32_t value, uint32_t index) {
  const char* function = "TQ::YSqliteDb::YQuery::BindDword";
  const uint32_t chosen = BindIndex(index, function, "Invalid binding index:", YVariant(value));
  // Values from 2147483648 up are stored negative: 3000000000 becomes -1294967296.
  // GetFieldValueDword gives 3000000000 back, but comparisons and sorting in SQL see the negative
  // number.
  const int result = sqlite3_bind_int(m_statement, int(chosen), int(int32_t(value)));
  BindDone(result, index, function);
  return *this;
}

YSqliteDb::YQuery& YSqliteDb::YQuery::BindDword64(uint64_t value, uint32_t index) {
  const char* function = "TQ::YSqliteDb::YQuery::BindDword64";
  const uint32_t chosen = BindIndex(index, function, "Invalid binding index", YVariant(value));
  // Likewise signed: a value of 2 to the power 63 or more is stored negative and comes back
  // unchanged through GetFieldValueDword64.
  const int result = sqlite3_bind_int64(m_statement, int(chosen), sqlite3_int64(value));
  BindDone(result, index, function);
  return *this;
}

YSqliteDb::YQuery& YSqliteDb::YQuery::BindString(const YString& value, uint32_t index) {
  const char* function = "TQ::YSqliteDb::YQuery::BindString";
  const uint32_t chosen = BindIndex(index, function, "Invalid binding index", YVariant(value));
  // SQLITE_TRANSIENT makes SQLite copy the text, so value may end before the next step. The size
  // leaves out the terminating zero, and an empty string is bound as empty text, not as null.
  const int result = sqlite3_bind_text(m_statement, int(chosen), value.c_str(), int(value.size()),
                                       SQLITE_TRANSIENT);
  BindDone(result, index, function);
  return *this;
}

YSqliteDb::YQuery& YSqliteDb::YQuery::BindNull(uint32_t index) {
  const char* function = "TQ::YSqliteDb::YQuery::BindNull";
  const uint32_t chosen = BindIndex(index, function, "Invalid binding index", YVariant("NULL"));
  const int result = sqlite3_bind_null(m_statement, int(chosen));
  BindDone(result, index, function);
  return *this;
}

YString YSqliteDb::YQuery::ClassName() const {
  // Uses the dynamic type, so a class derived from YQuery is traced under its own name.
  return YUtil::GetClassNameFromTypeInfo(typeid(*this));
}

void YSqliteDb::YQuery::TraceStep() const {
  YString line("sqlite3_step \"");
  line += m_sql;
  line += "\" ( ";
  // Values appear in parameter order, whatever order they were bound in; the list is empty if
  // tracing was off when it was last sized.
  for (const YVariant& value : m_traceValues) {
    line += value.GetString();
    line += ", ";
  }
  line += ")";
  Msg(SQLITE_QUERY, "%s %s", ClassName().c_str(), line.c_str());
}

void YSqliteDb::YQuery::TraceRow() const {
  YString line("sqlite3_step SQLITE_ROW ( ");
  for (uint32_t i = 0; i < m_fieldCount; ++i) {
    const unsigned char* text = sqlite3_column_text(m_statement, int(i));
    // An SQL null adds nothing before its comma: a row of 7 and null gives "sqlite3_step
    // SQLITE_ROW ( 7, , )".
    line += text ? reinterpret_cast<const char*>(text) : "";
    line += ", ";
  }
  line += ")";
  Msg(SQLITE_QUERY, "%s %s", ClassName().c_str(), line.c_str());
}

void YSqliteDb::YQuery::ResetTraceValues() {
  m_traceValues.clear();
  // Makes one slot for each parameter index, so BindIndex can store at index - 1. With tracing off
  // the list stays empty and binding records nothing.
  if (QueryTraceOn() && m_statement) m_traceValues.resize(CountBindings());
}

}  // namespace TQ
