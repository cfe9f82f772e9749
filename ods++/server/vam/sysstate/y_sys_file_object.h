// The system writer's object: the protected operating-system files. It
// backs up a fixed table of system folders besides what the writer
// reports, and a file of the tolerated-failure table that cannot be
// opened is skipped (result 4) instead of failing the backup.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YSysFileObject : public YVssObject {
 public:
  enum : uint32_t { SYSTEM_FILES_RESTORE_ORDER = 22600 };

  YSysFileObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YSysFileObject() override;

  uint32_t GetRestoreOrder() override;
  // The system folders of the tables, then the writer's components.
  void BackupInitialize(const Context& context) override;
  // The open of the file object; a TQ::YError on a file the tolerated
  // table matches gives FILE_FAILED, any other passes on unchanged.
  uint32_t BackupFileOpen(const StreamContext& context, const Entry& entry, uint32_t attributes,
                          const TQ::YString& path) override;

 protected:
  // The file object's open; tests refuse opens here.
  virtual uint32_t OpenForBackup(const StreamContext& context, const Entry& entry,
                                 uint32_t attributes, const TQ::YString& path);

 private:
  // Whether the tolerated table matches the file's original path; false
  // when the snapshot path does not map back.
  bool IsFailureTolerated(const StreamContext& context, const TQ::YString& path);
};
