// The consistency checker of the emulated Exchange 2010/2013 server:
// "CHKSGFILES.dll" with the checker class and its two static entry points.
// Loadable on every machine unless [libraries] of machine.ini makes it
// absent ("CHKSGFILES.dll=absent").
//
// The checker answers from "chksgfiles.ini" in the machine root, read at
// each call (every key optional, a missing one answers 0):
//   Initialize=0,-1    each operation's results in turn, the last repeating
//   CheckDatabase=0
//   CheckLogs=-1
//   FinalCheck=-106
//   LogFlag=1          the log check's output flag (0 when absent)
// Each call appends a line to "chksgfiles.calls" in the machine root:
//   New
//   Initialize<TAB>database;database<TAB>count<TAB>logFolder<TAB>baseName<TAB>flags
//   CheckDatabase<TAB>flags, CheckLogs<TAB>flags, FinalCheck<TAB>flags
//   Delete
// An operation's turn is the count of its earlier lines in the file, so
// the answers follow the file across processes. Safe from any thread.
#pragma once

#include <cstdint>

#include "platform/module_library.h"

namespace platform {

// The operations in the checker's table order (the destructor first).
class CCheckSGFiles {
 public:
  virtual ~CCheckSGFiles() {}
  virtual int32_t Initialize(const char16_t* const* databases, uint32_t databaseCount,
                             const char16_t* logFolder, const char16_t* logBaseName,
                             uint32_t flags) = 0;
  // The three outputs tell pages checked; not used by the agent.
  virtual int32_t CheckDatabase(uint32_t* pages, uint32_t* badPages, uint32_t* reserved,
                                uint32_t flags) = 0;
  virtual int32_t CheckDatabaseHeaders(uint32_t flags) = 0;
  // unneededOnly: set when the errors lie only in logs a clean shutdown
  // of the database does not need.
  virtual int32_t CheckLogs(uint32_t* unneededOnly, uint32_t flags) = 0;
  virtual int32_t FinalCheck(uint32_t flags) = 0;
};

// Entry points "CCheckSGFiles::New" and "CCheckSGFiles::Delete".
typedef CCheckSGFiles* (*CCheckSGFilesNewFn)();
typedef void (*CCheckSGFilesDeleteFn)(CCheckSGFiles* checker);

// The symbol set for the loader.
SystemLibrary CheckSGFilesLibrary();

}  // namespace platform
