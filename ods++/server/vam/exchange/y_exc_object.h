// One Exchange 2010/2013 database as a snapshot writer object, bound by
// its container to the database's writer component. Before a backup it
// asks the Exchange shell for the database's status and places and
// refuses a log-only backup of a database with circular logging; such a
// backup reads only the ".log" descriptors. After the snapshot the
// database and its logs can be checked for consistency. The subclasses
// say which kind of database it is.
//
// No lock of its own: every job state lives in its context.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class TiXmlElement;
class YExcObjectContext;
namespace YMgd {
class YPowerShell;
}

class YExcObject : public YVssObject {
 public:
  using ExcContext = std::shared_ptr<YExcObjectContext>;
  using ComponentPtr = std::shared_ptr<YComponent>;

  YExcObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YExcObject() override;

  Context CreateObjectContext(YJobContextBase* job) override = 0;
  void LoadObjectXml(const Context& context) override;
  // Under a task, ReadyForBackup for each bound component, then the base.
  void BackupInitialize(const Context& context) override;
  // With the container's validateDatabaseOnBackup, the consistency check
  // of each bound component, then the base.
  void PostSnap(const Context& context) override;
  void AddComponents(const Context& context) override;
  // Log-only includes in incremental and differential jobs with a task.
  void AddComponentIncludes(const Context& context, const ComponentPtr& component) override;
  // With the per-object flag the context's own manager under a task.
  YVssManager& VssMgr(const Context& context) override;

  // The status query and the context's places; TQ::YError 5127 for
  // circular logging in a log-only backup, the query's errors.
  virtual void ReadyForBackup(const ExcContext& context, const ComponentPtr& component);
  virtual void ReadyForRestore(const ExcContext& context, const ComponentPtr& component);
  // TQ::YError 5133 when the database or its logs are not consistent, or
  // the checker cannot be loaded.
  virtual void VerifyDataIntegrity(const ExcContext& context, const ComponentPtr& component);
  virtual TQ::YString GetElement(const ExcContext& context, TiXmlElement* parent,
                                 const TQ::YString& name);
  virtual void GetOriginalBackupInfo(const ExcContext& context, const ComponentPtr& component);
  virtual void SetTargetInfo(const ExcContext& context, const ComponentPtr& component);
  // Leaves the one database found in the runner; TQ::YError 5125 for
  // none or several.
  virtual void GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) = 0;
  virtual void NewDatabase(YMgd::YPowerShell& runner, const TQ::YString& name,
                           uint32_t destinationType, TQ::YString edbFolder,
                           TQ::YString logFolder) = 0;
  virtual TQ::YString GetTargetDBName(const ExcContext& context, const ComponentPtr& component);

  // False in incremental backups: the database file they leave out was
  // not removed.
  bool ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                         RemoveReason reason) override;

 protected:
  // The status query of the kind's cmdlet: "-Identity", "-Status".
  void RunStatusQuery(YMgd::YPowerShell& runner, const char* command, const TQ::YString& identity);
};
