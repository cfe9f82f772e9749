/*
 * Translates trace levels between numbers and names, switches them on and off, and keeps the
 * settings that trigger a dump. The level table is constant; the changing state sits in the record
 * that SvcGetGlobalDataEx returns, where the enable flags are indexed by level number, not by
 * table row. A configuration list passes through SvcSetEnabledMessages, which matches its patterns
 * against the table's names and rewrites the whole flag array, while the single-level calls store
 * one byte. The MBR partition type lookup uses neither the table nor the record.
 */
#include "sup/trace/trace_level.h"

#include <cstring>
#include <string>
#include <vector>

#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"

// The # operator takes the enumerator's spelling, so a row's text follows its enumerator. Rows
// whose text must differ, such as DTB_TRACE with "DTB", are written out by hand.
#define TRACE_ROW(level) \
  { level, #level }

// Row order matters: the first row is the fallback of SvcMapTraceMask, and SvcSetEnabledMessages
// stops at MAX, so a row placed after it would get no flag from a list. A new level also needs
// TRACE_LEVEL_ROWS raised; a count larger than the rows would leave zeroed entries with null names
// for the lookups to compare.
const _tagTRACELEVEL g_traceLevelTable[TRACE_LEVEL_ROWS] = {
    TRACE_ROW(SOFTBUS),
    TRACE_ROW(RESOURCE),
    TRACE_ROW(REGISTRAR),
    TRACE_ROW(MODULE),
    TRACE_ROW(SESSION),
    TRACE_ROW(SESSION_PAK),
    TRACE_ROW(SESSION_REP),
    TRACE_ROW(SESSION_THR),
    TRACE_ROW(SESSION_CMD),
    TRACE_ROW(SESSION_RQU),
    TRACE_ROW(CONNECTION),
    TRACE_ROW(OSEVNT),
    TRACE_ROW(WINMSG),
    TRACE_ROW(SOCKET),
    TRACE_ROW(SERVICE),
    TRACE_ROW(SERVICE_FULL),
    TRACE_ROW(FAT),
    TRACE_ROW(INIT),
    TRACE_ROW(OSC),
    TRACE_ROW(MGD),
    TRACE_ROW(MSOCKET),
    TRACE_ROW(SDR),
    TRACE_ROW(TIMER),
    TRACE_ROW(FUNCTION),
    TRACE_ROW(SUP_EXC),
    TRACE_ROW(WINPE),
    TRACE_ROW(WINPE_MAP),
    TRACE_ROW(BKP_FILE),
    TRACE_ROW(FILE_UTIL),
    TRACE_ROW(BKP_FILE_STRM),
    TRACE_ROW(VDS),
    TRACE_ROW(WMM),
    TRACE_ROW(PROF),
    TRACE_ROW(YSI),
    TRACE_ROW(YSI_HANDLE),
    TRACE_ROW(YSI_FUNCTION),
    TRACE_ROW(MEMORY_INFO),
    TRACE_ROW(IOBUFF),
    TRACE_ROW(REG),
    TRACE_ROW(SVC),
    TRACE_ROW(BACKUP),
    TRACE_ROW(RESTORE),
    TRACE_ROW(VOLUME),
    TRACE_ROW(PROXY),
    TRACE_ROW(WORK),
    TRACE_ROW(SQLITE),
    TRACE_ROW(SQLITE_QUERY),
    TRACE_ROW(SQLITE_TRACE),
    TRACE_ROW(INS_EXC),
    TRACE_ROW(VSP),
    TRACE_ROW(VSP_EXC),
    TRACE_ROW(VSP_SOAP),
    TRACE_ROW(VXD),
    TRACE_ROW(VXD_VIX),
    TRACE_ROW(VXD_EXC),
    TRACE_ROW(PERFORMANCE),
    TRACE_ROW(PERFORMANCE_MUTEX),
    TRACE_ROW(PERFORMANCE_THREAD),
    {DTB_TRACE, "DTB"},
    TRACE_ROW(SELECTIONS),
    TRACE_ROW(MAC),
    {ODS_TRACE, "ODS"},
    TRACE_ROW(ODSOBJECT),
    TRACE_ROW(SQL),
    TRACE_ROW(SQL_DETAIL),
    TRACE_ROW(EXCHANGE),
    TRACE_ROW(EXCHANGE_DETAIL),
    TRACE_ROW(EDB),
    TRACE_ROW(VAM_ALL),
    TRACE_ROW(VAM_DETAILED),
    TRACE_ROW(VAM),
    TRACE_ROW(VAM_SIZE),
    TRACE_ROW(VAM_EXC),
    TRACE_ROW(VAM_HDR),
    TRACE_ROW(VAM_FILTER),
    TRACE_ROW(VAM_EXCLUDE),
    TRACE_ROW(VAM_PIECES),
    TRACE_ROW(VAM_PIECESM),
    TRACE_ROW(VAM_VSS),
    TRACE_ROW(VAM_VSS_DETAIL),
    TRACE_ROW(VAM_SNAP),
    TRACE_ROW(VAM_FSTORE),
    TRACE_ROW(VAM_FSTORE_DETAIL),
    TRACE_ROW(VAM_FSTORE_PERFORMANCE),
    TRACE_ROW(VAM_FSTORE_PERFORMANCE_DETAIL),
    TRACE_ROW(VAM_OSFLT),
    TRACE_ROW(VAM_EVL),
    TRACE_ROW(VAM_REG),
    TRACE_ROW(VAM_STRM),
    TRACE_ROW(VAM_STRMD),
    TRACE_ROW(VAM_DFS),
    TRACE_ROW(VAM_FRS),
    TRACE_ROW(VAM_OFS),
    TRACE_ROW(VAM_EXCHANGE),
    TRACE_ROW(VAM_OBJECT),
    TRACE_ROW(VAM_OBJECT_DETAIL),
    TRACE_ROW(VAM_FILEM),
    TRACE_ROW(VAM_JOB),
    {DR_TRACE, "DR"},
    TRACE_ROW(DR_EXC),
    TRACE_ROW(POWERSHELL),
    TRACE_ROW(USN),
    TRACE_ROW(USN_DETAIL),
    TRACE_ROW(USN_RECORD),
    TRACE_ROW(PATH_FILTER),
    TRACE_ROW(CRITICAL),
    TRACE_ROW(ALL),
    TRACE_ROW(MAX),
};

#undef TRACE_ROW

// Compares with the table text, not the enumerator: "dtb" gives 100, but "DTB_TRACE" matches no
// row and gives 400. "MAX" gives 500, which the enable and disable calls then ignore.
uint32_t SvcMapTraceString(const char* name) {
  if (!name) return CRITICAL;
  for (const _tagTRACELEVEL& row : g_traceLevelTable) {
    if (Utf8icmp(row.name, name) == 0) return row.level;
  }
  return CRITICAL;
}

// A caller cannot tell an unknown level from level 0 by the result: 60 lies in a gap and gives the
// same text as 0.
const char* SvcMapTraceMask(uint32_t level) {
  for (const _tagTRACELEVEL& row : g_traceLevelTable) {
    if (row.level == level) return row.name;
  }
  return g_traceLevelTable[0].name;
}

// The bound keeps the store inside the flag array; the level comes back unchanged even when it was
// out of range.
uint32_t SvcEnableMessage(uint32_t level) {
  if (level < SYS_TRACE_LEVELS) SvcGetGlobalDataEx()->traceEnabled[level] = 1;
  return level;
}

// CRITICAL gets no exemption here: once cleared, it stays off until it is enabled again or a new
// list is applied.
uint32_t SvcDisableMessage(uint32_t level) {
  if (level < SYS_TRACE_LEVELS) SvcGetGlobalDataEx()->traceEnabled[level] = 0;
  return level;
}

void SvcSetEnabledMessages(const char* list) {
  uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
  try {
    std::vector<std::string> items;
    // Splits at commas and drops empty items, so "VAM,,SQL" yields "VAM" and "SQL". Blanks around
    // an item stay part of it.
    for (const char* p = list ? list : ""; *p;) {
      const char* comma = std::strchr(p, ',');
      size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
      if (length) items.emplace_back(p, length);
      // Steps over the comma only when there was one; after the last item p rests on the NUL and
      // the loop ends.
      p += length + (comma ? 1 : 0);
    }
    // Cleared only after the list is split, which keeps short the time in which other threads find
    // their levels off.
    std::memset(flags, 0, SYS_TRACE_LEVELS);
    for (const _tagTRACELEVEL& row : g_traceLevelTable) {
      // MAX is 500, one past the last flag, so a pattern such as "*" must not reach its row.
      if (row.level == MAX) break;
      // All items are tried without stopping at a match, which lets the last one decide:
      // "VAM*,-VAM_EXC" leaves VAM_EXC off, "-VAM_EXC,VAM*" leaves it on.
      for (const std::string& item : items) {
        const bool disabling = item[0] == '-';
        const char* pattern = item.c_str() + (disabling ? 1 : 0);
        if (SvcCheckMatch(MATCH_NO_CASE, pattern, row.name) == 0)
          flags[row.level] = disabling ? 0 : 1;
      }
    }
  } catch (...) {
    // Out of memory: only CRITICAL stays on.
    std::memset(flags, 0, SYS_TRACE_LEVELS);
  }
  // Runs after the normal path and after a failure alike, so even "-CRITICAL" in the list cannot
  // switch this level off.
  flags[CRITICAL] = 1;
}

// The setters in this group return the value just stored, as the result of the assignment, not the
// previous one.
uint32_t SvcGetDumpFlags() { return SvcGetGlobalDataEx()->dumpFlags; }
uint32_t SvcSetDumpFlags(uint32_t value) { return SvcGetGlobalDataEx()->dumpFlags = value; }
uint32_t SvcGetDumpCCodeNumber() { return SvcGetGlobalDataEx()->dumpErrorCode; }
uint32_t SvcSetDumpCCodeNumber(uint32_t value) {
  return SvcGetGlobalDataEx()->dumpErrorCode = value;
}
uint32_t SvcGetDumpLineNumber() { return SvcGetGlobalDataEx()->dumpLine; }
uint32_t SvcSetDumpLineNumber(uint32_t value) { return SvcGetGlobalDataEx()->dumpLine = value; }
uint32_t SvcGetDumpOnce() { return SvcGetGlobalDataEx()->dumpOnce; }
uint32_t SvcSetDumpOnce(uint32_t value) { return SvcGetGlobalDataEx()->dumpOnce = value; }

// Hands out the record's own field, not a copy, so a later set changes the text behind a pointer
// already held.
char* SvcGetDumpSourceFilename() { return SvcGetGlobalDataEx()->dumpSourceFile; }

void SvcSetDumpSourceFilename(const char* name) {
  char* field = SvcGetGlobalDataEx()->dumpSourceFile;
  if (!name || !*name) {
    field[0] = 0;
    return;
  }
  Utf8ncpy(field, name, sizeof SvcGetGlobalDataEx()->dumpSourceFile);
}

char* SvcGetDumpFilePath() { return SvcGetGlobalDataEx()->dumpFilePath; }

void SvcSetDumpFilePath(const char* path) {
  char* field = SvcGetGlobalDataEx()->dumpFilePath;
  // sizeof does not evaluate its operand, so this makes no second call; it only takes the array's
  // size, which the pointer in field no longer carries.
  const uint32_t fieldSize = sizeof SvcGetGlobalDataEx()->dumpFilePath;
  if (!path || !*path) {
    field[0] = 0;
    return;
  }
  char resolved[4096];
  const char* source = path;
  // A name with a backslash is stored as given. A bare name is stored as given too when the log
  // directory path cannot be built, because source then still points to path.
  if (!std::strchr(path, '\\') && SvcGetPathName(PATHLOG, path, sizeof resolved, resolved) == 0)
    source = resolved;
  Utf8ncpy(field, source, fieldSize);
}

uint32_t SvcGetMbrPartitionTypeString(uint8_t type, uint32_t size, char* out) {
  const char* name;
  // Type numbers are decimal here: 11 and 12 are 0x0B and 0x0C, 15 is 0x0F. A type without a case,
  // such as 131, gives "Unknown" and still returns 0.
  switch (type) {
    case 0:
      name = "Unused";
      break;
    case 4:
    case 6:
      name = "FAT16";
      break;
    case 5:
    case 15:
      name = "Extended";
      break;
    case 7:
      name = "Ntfs/IFS/Advanced Unix";
      break;
    case 11:
    case 12:
      name = "FAT32";
      break;
    default:
      name = "Unknown";
      break;
  }
  if (out) Utf8ncpy(out, name, size);
  return 0;
}
