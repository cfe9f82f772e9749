// The operating system's own list of files backups leave out: every entry
// of the registry's FilesNotToBackup lists becomes an exclusion, with the
// page file of Windows 8 / Server 2012 on 6.2 and later, before the
// filter lines of the base. The file-system filter build leaves them out
// of the file systems.
#pragma once

#include <memory>
#include <vector>

#include "ods++/server/vam/object/win/y_os_filter_object_base.h"

class YOsFilterObject : public YOsFilterObjectBase {
 public:
  // The "X:\" roots of the machine's lettered volumes, listed at the first
  // entry that needs them.
  class DriveRoots {
   public:
    const std::vector<TQ::YString>& Get();

   private:
    bool m_listed = false;
    std::vector<TQ::YString> m_roots;
  };

  YOsFilterObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YOsFilterObject() override;

  // The registry's TQ::YError when the FilesNotToBackup key cannot be
  // opened.
  void BackupInitialize(const Context& context) override;
  // One exclusion for an entry naming a volume (a ':'), else one per
  // lettered volume, below its root.
  void AddFilesNotToBackupEntry(const Context& context, const TQ::YString& entry,
                                DriveRoots& roots);
};
