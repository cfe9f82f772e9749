// The Windows object on which every concrete object of the agent stands:
// paths into and out of the job's snapshots, the choice between the
// change-journal pass and the full enumeration, the file index's removal
// report, descriptors split at volume mount points, and restores finished
// with Windows means (reboot-time renames and deletions, and a guard that
// refuses a new restore of an object until the machine has restarted after
// one that left work for the next boot).
//
// The restore state of each object is a REG_QWORD under the product's key
// in HKEY_LOCAL_MACHINE, named by the object's catalog path: the time (s
// since 1970) of its last restore that left operations for the next boot.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/object/y_object_base.h"

class YVssManager;

class YObject : public YObjectBase {
 public:
  YObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  YObject(const YObject& other);
  ~YObject() override;

  // Through the job's snapshot manager; the base answer outside a Windows
  // job.
  TQ::YString GetSnapPath(const Context& context, const Descriptor& descriptor) override;
  TQ::YString GetSnapPath(const Context& context, const TQ::YString& path) override;
  TQ::YString GetOriginalPath(const Context& context, const Descriptor& descriptor,
                              const TQ::YString& path) override;
  // Sets bit 0x2 of status when the last commit wrote reboot-time
  // operations, and then records the restore.
  void RestoreClose_Successful(const Context& context, uint32_t& status) override;
  // Deletes the context's temporary paths now, each on its own.
  void RestoreClose_Fail(const Context& context, uint32_t& status) override;
  // Mount points, junctions and symbolic links are not entered.
  bool ShouldFolderBeEnumerated(const TQ::YString& path) override;
  bool ShouldFolderBeEnumerated(const Context& context, const Descriptor& descriptor,
                                const TQ::YString& path, const _tagSYSFIND& entry) override;
  Context CreateObjectContext(YJobContextBase* job) override;
  // The change-journal pass, falling back to the full pass.
  void BackupFiles(const Context& context) override;
  // The snapshot of the descriptor's volume must still be there.
  void BackupFileDescriptor(const Context& context, const Descriptor& descriptor, uint64_t first,
                            uint64_t second) override;
  void PopulateObjectXml(const Context& context) override;
  // Temporary paths to go at the next boot, the pending operations
  // committed, then the base step; a failure rolls the commit back.
  void FinalizeRestore(const Context& context) override;
  void RestoreBegin(const Context& context) override;
  void CheckDescriptorForMountPoint(const Context& context, const Descriptor& descriptor,
                                    Descriptors& added, Descriptors& removed) override;
  void LogDump(uint32_t level, const Context& context) override;

  virtual void RemoveTemporaryPathsAtReboot(const Context& context);
  virtual void CommitPendingOperations(const Context& context);
  // Never throws a TQ::YError of its own steps.
  virtual void LogRestoreSuccessful(const Context& context);
  // TQ::YError 5116 when the object was restored after the machine last
  // started; nothing in WinPE and in the 5.2 and 5.1 builds.
  virtual void CheckRestoreSuccessful(const Context& context);

  bool ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                         RemoveReason reason) override;

 protected:
  // The snapshot manager of the context's job; null outside a Windows job.
  YVssManager* JobVssManager(const Context& context);
};
