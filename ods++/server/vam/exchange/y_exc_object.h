// One Exchange 2010/2013 database as a snapshot writer object, bound by
// its container to the database's writer component. Before a backup it
// asks the Exchange shell for the database's status and places and
// refuses a log-only backup of a database with circular logging; such a
// backup reads only the ".log" descriptors. After the snapshot the
// database and its logs can be checked for consistency. A restore is
// steered by the "exchangeRestore" options of the parent container: into
// the backed-up database, another or a recovery database, or plain
// folders; the object places each restored file itself. The subclasses
// say which kind of database it is.
//
// No lock of its own: every job state lives in its context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
  // The backed-up places, the target and its checks, the writer's new
  // targets and restore options, then (full and copy) the target's old
  // files deleted. The steps' TQ::YError after a trace line.
  virtual void ReadyForRestore(const ExcContext& context, const ComponentPtr& component);
  // TQ::YError 5133 when the database or its logs are not consistent, or
  // the checker cannot be loaded.
  virtual void VerifyDataIntegrity(const ExcContext& context, const ComponentPtr& component);
  // The text of the first child element called name; TQ::YError 175 when
  // it is missing or empty.
  virtual TQ::YString GetElement(const ExcContext& context, TiXmlElement* parent,
                                 const TQ::YString& name);
  // The places, name and GUID recorded at backup: from the component's
  // backup metadata, else from the container's "exchangeMetadata".
  // TQ::YError 175 without either, or for a GUID or file name that is none.
  virtual void GetOriginalBackupInfo(const ExcContext& context, const ComponentPtr& component);
  // Finds or makes the target, checks it (5134 another server, 5126 no
  // file restores), takes its places and dismounts it.
  virtual void SetTargetInfo(const ExcContext& context, const ComponentPtr& component);
  // Leaves the one database found in the runner; TQ::YError 5125 for
  // none or several.
  virtual void GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) = 0;
  virtual void NewDatabase(YMgd::YPowerShell& runner, const TQ::YString& name,
                           uint32_t destinationType, TQ::YString edbFolder,
                           TQ::YString logFolder) = 0;
  // The target database's name: empty for a folder restore; TQ::YError
  // 36 for a destination this class does not serve.
  virtual TQ::YString GetTargetDBName(const ExcContext& context, const ComponentPtr& component);

  // Database files go into the target's database folder, log and
  // checkpoint files into its log folder, each with its own name; true.
  // TQ::YError 36 before the restore's preparation succeeded, without a
  // target folder outside the backed-up place or for a name that would
  // leave the folder, 5117 (VAM_EXC) for any other file, 4055 for a
  // header without a path.
  bool ProcessFileRenameOperations(IFileRestore::Context& context, YVamHeader& header) override;
  // A file is opened for restore directly (0x41 when encrypted, else
  // 0x1), a folder by the base.
  void RestoreFileOpen(IFileRestore::Context& context, const TQ::YString& path,
                       YVamHeader& header) override;
  // Whether an entry of the header names a ".log" or ".chk" file, or an
  // ".edb" file (case-sensitive); TQ::YError 4055 without a path.
  bool IsLogFolderFile(const YVamHeader& header);
  bool IsEdbFile(const YVamHeader& header);

  // False in incremental backups: the database file they leave out was
  // not removed.
  bool ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                         RemoveReason reason) override;

 protected:
  // The status query of the kind's cmdlet: "-Identity", "-Status".
  void RunStatusQuery(YMgd::YPowerShell& runner, const char* command, const TQ::YString& identity);
  // The kind's creation cmdlet, then its "-AllowFileRestore" one; 5125
  // unless the creation answers one object.
  void RunNewDatabase(YMgd::YPowerShell& runner, const char* command, const char* allowCommand,
                      const TQ::YString& name, bool recovery, const TQ::YString& edbFolder,
                      const TQ::YString& logFolder);
  // The target's database and log folders: a recovery database or a
  // folder restore writes outside the components' folders.
  void AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) override;

 private:
  // Reads the options, binds the matching components and readies each.
  void PrepareRestore(const ExcContext& context);
  // The parent's "exchangeRestore" options into the context, checked.
  void ReadRestoreOptions(const ExcContext& context);
  // Binds the writer's components that belong to this database.
  void MatchComponents(const ExcContext& context, const std::shared_ptr<YWriter>& writer);
  // The target database made in its folders, mounted and opened to file
  // restores.
  void MakeTargetDatabase(const ExcContext& context);
  // Whether an entry's file name ends in one of the suffixes.
  bool HasFileSuffix(const YVamHeader& header, const char* first, const char* second);
};
