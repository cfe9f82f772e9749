// One disk's partition table as the disk controls report it, read from an
// open disk handle or a disk path; changes are made to the copy in memory
// and reach the disk only through SetDriveLayout.
//
// Every failure throws TQ::YError (CRITICAL, own kind) from source
// "sup++\win\YDriveLayout": 36 for no layout, a wrong style or an index out
// of range; 105 for a layout of the old form where the extended one is
// needed; 64 when MarkPartitionAsActive finds no partition at the offset;
// the status of the support-library call that failed. A failed read leaves
// no layout; a failed write leaves the held layout as it was. Not locked:
// a local object of one operation.
#pragma once

#include <cstdint>

#include "platform/drive_layout_records.h"
#include "platform/types.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_win_guid.h"
#include "sup/winext/win_ext_disk.h"

namespace TQ {

class YDriveLayout : public YBase {
 public:
  YDriveLayout();
  ~YDriveLayout() override;
  YDriveLayout(const YDriveLayout&) = delete;
  YDriveLayout& operator=(const YDriveLayout&) = delete;

  // Each replaces the held layout, freeing it first.
  void GetDriveLayout(HANDLE const device);
  void GetDriveLayout(const YString& path);
  // Writes the held layout and has the disk's table read again.
  void SetDriveLayout(const YString& path);

  uint32_t GetLayoutStyle() const;
  uint32_t GetPartitionCount() const;
  platform::PARTITION_INFORMATION_EX GetPartitionEntry(uint32_t index) const;
  bool IsGpt() const;
  bool IsMbr() const;
  YWinUtil::YWinGuid GetGptDiskIdentifier() const;
  uint32_t GetMbrDiskSignature() const;
  void SetGptDiskIdentifier(const YWinUtil::YWinGuid& id);
  void SetMbrDiskSignature(uint32_t signature);
  // Makes the MBR partition at offset the only active one in memory; every
  // entry whose boot indicator changes is marked for rewriting.
  void MarkPartitionAsActive(const uint64_t& offset);

 private:
  void FreeDriveLayout();
  // The extended layout, its header and entries checked against the
  // buffer's length; (CRITICAL, 36) without one.
  platform::DRIVE_LAYOUT_INFORMATION_EX* Layout(const char* function, uint32_t line) const;
  // The style test of the identifier members: 36 without a buffer, 105 for
  // the old form, 36 for another style.
  void RequireStyle(bool gpt, const char* function, uint32_t line) const;

  _tagSVCDRIVELAYOUT m_layout;
};

}  // namespace TQ
