// The file-system container: no child objects; its scan lists the fixed
// volumes, and scans below it list folders and files straight from the
// file system. At backup it turns the job's file-system selection points
// into the descriptors to back up and to exclude, or selects every fixed
// volume when only the container itself is selected.
//
// Scan state lives in the scan record's driver area (cleared by the data
// stream service before ScanOpen): a volume scan keeps its cursor in the
// first eight bytes and its owned volume list after them; a directory scan
// keeps its owned enumerator and then the folder's path. ScanClose frees
// what the scan owns. Every end of a scan is TQ::YError 2 (VAM_EXC).
#pragma once

#include <cstdint>

#include "ods++/server/vam/object/win/y_fs_container_base.h"

class YFsContainer : public YFsContainerBase {
 public:
  enum : uint32_t {
    FOLDER_CLASS = 1538,
    FILE_CLASS = 1539,
    FILE_SYSTEM_CLASS = 1537,
  };

  YFsContainer(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YFsContainer() override;

  void BackupInitialize(const Context& context) override;

  // Class 1814: the volumes; 1538: a folder's content; anything else ends
  // at once.
  void ScanRead(uint32_t classId, _tagODSSCAN* scan) override;
  void ScanOpen(uint32_t classId, _tagODSSCAN* scan) override;
  void ScanClose(uint32_t classId, _tagODSSCAN* scan) override;

 private:
  void ScanVolOpen(_tagODSSCAN* scan);
  void ScanVolRead(_tagODSSCAN* scan);
  void ScanVolClose(_tagODSSCAN* scan);
  void ScanDirOpen(_tagODSSCAN* scan);
  void ScanDirRead(_tagODSSCAN* scan);
  void ScanDirClose(_tagODSSCAN* scan);
};
