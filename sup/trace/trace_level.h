// The trace level table, the per-level enable flags of the global record,
// the crash-dump trigger settings and MBR partition type names.
#pragma once

#include "sup/trace/trace.h"

// One row of the level table.
struct _tagTRACELEVEL {
  uint32_t level;
  const char* name;
};

// The level table in its fixed order; the last row is MAX.
enum : uint32_t { TRACE_LEVEL_ROWS = 108 };
extern const _tagTRACELEVEL g_traceLevelTable[TRACE_LEVEL_ROWS];

// Level of the first row whose name equals name (ASCII case ignored);
// CRITICAL (400) when none does or name is null.
SVCAPI uint32_t SvcMapTraceString(const char* name);
// Name of the first row with that level; "SOFTBUS" when no row has it.
// The text is static.
SVCAPI const char* SvcMapTraceMask(uint32_t level);

// Set / clear one level's flag and return the level. Levels outside 0-499
// change nothing. No lock: each flag is a single byte store.
SVCAPI uint32_t SvcEnableMessage(uint32_t level);
SVCAPI uint32_t SvcDisableMessage(uint32_t level);
// Replaces every flag from a comma-separated list of level-name patterns
// (wildcards * and ?, ";" between alternatives; a leading "-" disables);
// a later item wins for a row; CRITICAL is set at the end. A null list is
// taken as empty. Lines traced by other threads meanwhile may be dropped.
SVCAPI void SvcSetEnabledMessages(const char* list);

// Dump trigger settings: plain reads and writes of the global record.
SVCAPI uint32_t SvcGetDumpFlags();
SVCAPI uint32_t SvcSetDumpFlags(uint32_t value);
SVCAPI uint32_t SvcGetDumpCCodeNumber();
SVCAPI uint32_t SvcSetDumpCCodeNumber(uint32_t value);
SVCAPI uint32_t SvcGetDumpLineNumber();
SVCAPI uint32_t SvcSetDumpLineNumber(uint32_t value);
SVCAPI uint32_t SvcGetDumpOnce();
SVCAPI uint32_t SvcSetDumpOnce(uint32_t value);
// The 64-byte source file name field; a set copies at most 63 bytes of
// whole UTF-8 characters; null or empty empties it.
SVCAPI char* SvcGetDumpSourceFilename();
SVCAPI void SvcSetDumpSourceFilename(const char* name);
// The 4096-byte dump file path field; a set turns a bare file name (no
// backslash) into a path in the log directory first; null or empty
// empties it.
SVCAPI char* SvcGetDumpFilePath();
SVCAPI void SvcSetDumpFilePath(const char* path);

// Display name of an MBR partition type, cut to fit size bytes with its
// NUL. Returns 0.
SVCAPI uint32_t SvcGetMbrPartitionTypeString(uint8_t type, uint32_t size, char* out);
