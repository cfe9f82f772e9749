// One SQL Server database as a snapshot writer object, bound by its
// instance container to the database's writer component. A differential
// backup hands the writer the stamp its component got in the backup it
// builds on, found in the object XML the job was given; such a backup
// reports no removed files. A restore binds the database's component in
// the target instance and adds it with the new name, folder and
// unfinalized flag the options ask for, or leaves the writer out for
// plain files; the files follow the new folder.
//
// No lock of its own: every job state lives in its context.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YSqlObjectContext;
class YVssObjectContext;

class YSqlObject : public YVssObject {
 public:
  YSqlObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YSqlObject() override;

  // A YSqlObjectContext.
  Context CreateObjectContext(YJobContextBase* job) override;
  // Differential jobs: SetPreviousBackupStamp of the saved stamp, then the
  // base. TQ::YError (CRITICAL, 36) without an object document, 12022 when
  // the saved component has no stamp, the writer's when it lacks the
  // component.
  void BackupBegin(const Context& context) override;
  void AddComponents(const Context& context) override;
  // TQ::YError (CRITICAL, 36) for a context that is no YSqlObjectContext.
  void AddComponent(const Context& context, const std::shared_ptr<YComponent>& component) override;
  // False in differential jobs.
  bool ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                         RemoveReason reason) override;

  // server\instance\database on this machine, server\database for the
  // default instance. TQ::YError (CRITICAL, 36) below another parent.
  TQ::YString MapComponentName(const Context& context);

  // Restore: the options and files of the database's context.
  // Appends the database's files ("FileDescriptors" of section "Microsoft
  // SQL", then its "Component" of the SQL Server container's object XML)
  // and reads the container's "SqlRestore" options. TQ::YError (CRITICAL,
  // 36) for a container context that is no snapshot writer context or a
  // new name with a double quote or a control character, 12014 without
  // "Components" or "Component".
  void LoadOptionsDocument(const std::shared_ptr<YSqlObjectContext>& context);
  // With a new restore path each file goes below it under its own name,
  // and its partial ranges follow it; otherwise the inherited renames.
  // TQ::YError (CRITICAL, 36) for a file that would land elsewhere.
  bool ProcessFileRenameOperations(IFileRestore::Context& context, YVamHeader& header) override;

 protected:
  // The new restore path, where the files go without a new target too;
  // in place for another instance, the folders of this database's own
  // component.
  void AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) override;

 private:
  // The restore job's steps.
  void AddRestoreComponents(const Context& context);
  void AddRestoreComponent(const Context& context, const std::shared_ptr<YComponent>& component);
  // The SQL Server container's context of the job, where the restore's
  // options are; null when there is none of that kind.
  YVssObjectContext* SqlContainerContext(const Context& context);
};
