// The boot partition and its boot configuration store, bound to the ASR
// writer. The live store is locked, so a backup exports it with bcdedit to
// "bootcfg" in the partition's root first and removes the export at its
// end; a restore in WinPE imports the restored export into the restored
// boot drive.
//
// Outside WinPE the boot volume is a volume GUID path: the export is then
// backed up alone, and the partition stays the ASR writer's. A job without
// a task (the file systems' filter build) runs no bcdedit and deletes
// nothing, so it never removes a running backup's export.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YBootCfgObject : public YVssObject {
 public:
  YBootCfgObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YBootCfgObject() override;

  // bcdedit's failure to run or its non-zero exit is traced with "Failed
  // to export BCD store" and thrown; the boot volume's errors pass on.
  void BackupInitialize(const Context& context) override;
  // Deletes the export (errors per file ignored).
  void BackupEnd(const Context& context) override;
  // TQ::YError (CRITICAL, 36) without a restored boot drive, and bcdedit's
  // failure, before the writers' restore end.
  void RestoreEnd(const Context& context) override;
  bool IsBound() override;
};
