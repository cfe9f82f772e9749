// Trace levels and the trace entry Msg.
#pragma once

#include "sup/core/sup_types.h"

// Trace levels: each names the component or topic of a trace line. The
// numbers are fixed; gaps between the groups have no level.
enum TRACE_MESSAGE : uint32_t {
  SOFTBUS = 0,
  RESOURCE,
  REGISTRAR,
  MODULE,
  SESSION,
  SESSION_PAK,
  SESSION_REP,
  SESSION_THR,
  SESSION_CMD,
  SESSION_RQU,
  CONNECTION,  // 10
  OSEVNT,
  WINMSG,
  SOCKET,
  SERVICE,
  SERVICE_FULL,
  FAT,
  INIT,  // 17
  OSC,
  MGD,
  MSOCKET,  // 20
  SDR,
  TIMER,
  FUNCTION,
  SUP_EXC,  // 24
  WINPE,
  WINPE_MAP,
  BKP_FILE,
  FILE_UTIL,
  BKP_FILE_STRM,
  VDS,  // 30
  WMM,
  PROF,
  YSI,
  YSI_HANDLE,
  YSI_FUNCTION,
  MEMORY_INFO,  // 36
  IOBUFF,
  REG,
  SVC,
  BACKUP,  // 40
  RESTORE,
  VOLUME,
  PROXY,
  WORK,
  SQLITE,  // 45
  SQLITE_QUERY,
  SQLITE_TRACE,  // 47
  INS_EXC,
  VSP,
  VSP_EXC,  // 50
  VSP_SOAP,
  VXD,
  VXD_VIX,
  VXD_EXC,
  PERFORMANCE,         // 55
  PERFORMANCE_MUTEX,   // 56
  PERFORMANCE_THREAD,  // 57

  DTB_TRACE = 100,  // named "DTB"; DTB itself is the catalog's namespace
  SELECTIONS,
  MAC,

  ODS_TRACE = 200,  // named "ODS"; ODS itself is the transfer client's namespace
  ODSOBJECT,
  SQL,
  SQL_DETAIL,
  EXCHANGE,
  EXCHANGE_DETAIL,
  EDB,
  VAM_ALL,
  VAM_DETAILED,
  VAM,
  VAM_SIZE,  // 210
  VAM_EXC,
  VAM_HDR,
  VAM_FILTER,
  VAM_EXCLUDE,
  VAM_PIECES,
  VAM_PIECESM,
  VAM_VSS,
  VAM_VSS_DETAIL,
  VAM_SNAP,
  VAM_FSTORE,  // 220
  VAM_FSTORE_DETAIL,
  VAM_FSTORE_PERFORMANCE,
  VAM_FSTORE_PERFORMANCE_DETAIL,
  VAM_OSFLT,
  VAM_EVL,
  VAM_REG,
  VAM_STRM,
  VAM_STRMD,
  VAM_DFS,
  VAM_FRS,  // 230
  VAM_OFS,
  VAM_EXCHANGE,
  VAM_OBJECT,
  VAM_OBJECT_DETAIL,
  VAM_FILEM,
  VAM_JOB,  // 236

  DR_TRACE = 300,  // named "DR"; DR itself is the disaster recovery namespace
  DR_EXC,
  POWERSHELL,
  USN,
  USN_DETAIL,
  USN_RECORD,
  PATH_FILTER,  // 306

  CRITICAL = 400,  // always on once the trace configuration is applied
  ALL = 401,
  MAX = 500,  // ends the level table; never enabled
};

// Formats a trace text and writes it when its level is enabled; a text
// with line breaks becomes several trace lines, each prefixed with the
// level name. Levels of 2048 and above return before formatting; levels
// outside 0-499 and disabled levels write nothing. No lock is taken.
SVCAPI void Msg(uint32_t level, const char* format, ...);
