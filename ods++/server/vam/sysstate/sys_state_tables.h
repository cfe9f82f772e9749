// The module-wide tables of the system-state objects: the registry keys a
// restore of the system hive never writes back, the operating-system
// files always backed up with the system files, and the files whose open
// failures the system files tolerate.
//
// Built once by BuildSysStateTables from the module's load entry, after
// the machine's environment is read (the folders' %name% references are
// expanded then and keep that value); read-only afterwards, so any thread
// reads them without a lock. A read before the build builds them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/registry.h"
#include "sup++/text/y_string.h"

// A key of table A; kinds as the registry object gives the entries of
// KeysNotToRestore.
struct YRegistryKeyRecord {
  enum : uint32_t {
    KIND_WILDCARD = 0,  // written with a trailing "*", removed here
    KIND_KEY = 1,       // the path ends with "\"
    KIND_VALUE = 2,     // any other path
  };
  HKEY rootKey;
  TQ::YString keyPath;
  uint32_t kind;
  TQ::YString hive;
};

struct YFileSpecRecord {
  TQ::YString directory;  // expanded when the tables are built
  TQ::YString fileSpec;
  bool recursive;
};

struct YSysStateTables {
  std::vector<YRegistryKeyRecord> keysNotToRestore;     // A
  std::vector<YFileSpecRecord> systemFilesToBackup;     // B
  std::vector<YFileSpecRecord> filesWithErrorsIgnored;  // C
};

// Builds the tables at the first call; later calls do nothing.
void BuildSysStateTables();
const YSysStateTables& SysStateTables();
