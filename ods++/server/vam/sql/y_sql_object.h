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

  // Partial files: a differential backup sends only the byte ranges the
  // writer reports changed, and its restore writes them into the files
  // already on disk. A relocating restore passes folders over.
  //
  // Differential jobs: the component's partial files into the context's
  // partialFiles, then the base.
  void PostSnap(const Context& context) override;
  // A ranges text "offset:length,..." or the path of a ranges file (a
  // count, then offset and length pairs, 64-bit little-endian) appended to
  // the ranges of path\fileName. The number conversion's TQ::YError for a
  // piece that is no two numbers; (CRITICAL, 36) for a ranges file too
  // short to hold its count (the pairs run to the file's end).
  void ProcessOffsetList(const Context& context, const TQ::YString& path,
                         const TQ::YString& fileName, const TQ::YString& ranges,
                         const TQ::YString& metadata) const;
  void ProcessOffsetFile(const Context& context, const TQ::YString& path,
                         const TQ::YString& fileName, const TQ::YString& ranges,
                         const TQ::YString& metadata) const;
  // A partial file's data stream as its ranges alone.
  void BackupFileData(const StreamContext& context, const Entry& entry) override;
  // Differential jobs also write "OffsetFiles".
  void PopulateObjectXml(const Context& context) override;
  // Differential restores also read "OffsetFiles" back.
  void LoadObjectXml(const Context& context) override;
  // TQ::YError (CRITICAL, 12014) for "OffsetFiles" without "OffsetFile".
  void RestorePartialFileInformation(const std::shared_ptr<YSqlObjectContext>& context) const;
  void RestoreFileOpen(IFileRestore::Context& context, const TQ::YString& path,
                       YVamHeader& header) override;
  void RestoreFileDataBegin(IFileRestore::Context& context,
                            const _tagVAM_PIECE_HDR* piece) override;
  void RestoreFileData(IFileRestore::Context& context, const _tagVAM_PIECE_HDR* piece) override;
  void RestoreFileDataEnd(IFileRestore::Context& context, const _tagVAM_PIECE_HDR* piece) override;
  void RestoreFileClose(IFileRestore::Context& context) override;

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

  // The partial files' restore steps.
  bool IsDifferentialRestore(YSqlObjectContext& context);
  // TQ::YError (CRITICAL, 36) for a path the restore may not write.
  void CheckPartialFilePath(IFileRestore::Context& context, const TQ::YString& path);
};
