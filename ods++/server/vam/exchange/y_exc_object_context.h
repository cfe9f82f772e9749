// The object context of an Exchange database: a snapshot writer object's
// context with the database's own PowerShell runner, the database's
// current file and log places, those recorded at its backup, the target
// of a restore and the restore options. The runner lives exactly as long
// as the context and is never shared; no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "mgd/y_power_shell.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/core/y_auto_ptr.h"

class YVssObject;

class YExcObjectContext : public YVssObjectContext {
 public:
  struct RestoreOptions {
    uint32_t destinationType;  // 0, 1: into a database (1 a recovery one); 2: into a folder
    char databaseName[128];    // UTF-8, zero-terminated
    char edbFolderPath[256];
    char logFolderPath[256];
  };

  // A runner of the managed-code driver for the volume agent's instance,
  // with the Exchange snap-in, traced at VAM_EXCHANGE. The driver's
  // TQ::YError passes (40 without one) and no context is made.
  YExcObjectContext(const std::shared_ptr<YVssObject>& object, YJobContextBase* jobContext);
  // The texts, then the runner, then the snapshot writer context.
  ~YExcObjectContext() override;

  TQ::YAutoPtr<YMgd::YPowerShell> powerShell;
  TQ::YString edbFilePath;
  TQ::YString edbPath;
  TQ::YString logFolderPath;
  TQ::YString logFilePrefix;
  TQ::YString targetDatabaseName;
  TQ::YString targetDatabaseGuid;
  TQ::YString edbLocationOriginal;
  TQ::YString edbFilenameOriginal;
  TQ::YString logPathOriginal;
  TQ::YString logBaseName;
  TQ::YString databaseName;
  TQ::YString databaseGuid;
  // Zeroed until the database object reads the restore options.
  RestoreOptions restoreOptions;
  // Set once the restore's preparation ended without an error: until then
  // no restored file is placed, so a refused target never receives one.
  bool restorePrepared = false;
};
