// One physical disk of the machine as a value: its record (geometry, size,
// number, bus, identity strings, media flags, disk identity) and its
// partition records in partition-number order. The records cross
// deliverables by value, so their layout is fixed (byte packing).
//
// Accessors throw TQ::YError (400, 36) while the disk is not initialized
// unless they say otherwise. Not locked: one thread uses a disk at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/drive_layout_records.h"
#include "platform/types.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_volume_plex.h"
#include "sup++/win/y_win_guid.h"

namespace TQ {

class YDriveLayout;

class YDisk : public YBase {
 public:
#pragma pack(push, 1)
  // Packed fields; aligned as a whole so that its strings, at offsets that
  // are multiples of 8, are aligned too.
  struct alignas(8) _tagDISK_INFO {
    uint32_t style;  // 0 MBR, 1 GPT, 2 RAW
    uint64_t cylinderCount;
    uint32_t tracksPerCylinder;
    uint32_t sectorsPerTrack;
    uint32_t bytesPerSector;  // the physical sector size
    uint64_t size;
    uint32_t index;  // 0xFFFFFFFF when reading the disk did not complete
    uint32_t busType;
    YString vendor;
    YString product;
    YString revision;
    YString serial;
    bool isFixed;
    bool isSuperFloppy;
    union {
      uint32_t mbrSignature;
      GUID gptId;
    };

    _tagDISK_INFO();
  };

  struct _tagPART_INFO {
    uint32_t index;  // partition number
    uint32_t style;  // 0 MBR, 1 GPT: which view of the tail is valid
    uint64_t offset;
    uint64_t length;
    union {
      struct {
        uint32_t hiddenSectors;
        uint32_t bootIndicator;
        uint8_t type;
      } mbr;
      struct {
        GUID type;
        GUID id;
        uint64_t attributes;
        char16_t name[36];
      } gpt;
    };
  };
#pragma pack(pop)

  // Not initialized: numbers 0, strings empty, no partitions.
  YDisk();
  explicit YDisk(const _tagDISK_INFO& info);
  // Read from the disk's device (Initialize).
  explicit YDisk(const YString& devicePath);
  explicit YDisk(uint32_t diskNumber);
  YDisk(const YDisk& other);
  YDisk& operator=(const YDisk& other);
  ~YDisk() override;

  // Copies the record and marks the disk initialized; the partition list
  // stays empty.
  void Initialize(const _tagDISK_INFO& info);

  // Open the device, read it (as from a handle) and close it again; a
  // failing open throws and leaves the disk as it was.
  void Initialize(const YString& devicePath);
  void Initialize(uint32_t diskNumber);
  // Reads the disk from an open device. A failing device-descriptor read
  // throws (CRITICAL, its status) and leaves the disk reset; a later
  // failure is traced at CRITICAL and leaves index 0xFFFFFFFF with what was
  // read before it, the disk initialized.
  void Initialize(HANDLE const device);

  // A handle of the disk's device (read and write access, shared) for
  // Close; a failing open throws (CRITICAL, its status). The flag is not
  // used.
  static HANDLE Open(const YString& devicePath, bool unused);
  static HANDLE Open(uint32_t diskNumber, bool unused);
  static HANDLE Open(const YDisk& disk, bool unused);
  static void Close(HANDLE device);

  // Appends every disk device of the machine (of one bus type, 0 for all),
  // in interface order. A disk that cannot be opened or read ends the list
  // with (CRITICAL, its status); the disks before it stay appended.
  static void BuildDiskList(std::vector<YDisk>& list, uint32_t busType);

  // Inserts before the first record with a greater number, so records of
  // one number stay in the order they were added.
  void AddPartition(const _tagPART_INFO& partition);
  // A Windows entry in the view of the disk's own style; an unused entry
  // (MBR type 0, GPT null id) adds nothing.
  void AddPartition(const platform::PARTITION_INFORMATION_EX& entry);
  // Every entry of the layout, in order.
  void AddPartitions(const YDriveLayout& layout);
  uint32_t GetPartitionCount() const;
  // Throws (400, 36) for an index past the count.
  _tagPART_INFO GetPartition(uint32_t i) const;
  // The first record at the extent's offset with its size; none: (400, 64).
  _tagPART_INFO GetPartition(const YVolumePlex::_tagEXTENT_INFO& extent) const;
  void GetPartitions(std::vector<_tagPART_INFO>& partitions) const;

  _tagDISK_INFO GetDiskInfo() const;
  uint32_t GetIndex() const;  // does not test
  uint64_t GetSize() const;   // does not test
  uint32_t GetPartitionStyle() const;
  bool IsMbr() const;
  bool IsGpt() const;
  uint32_t GetBusType() const;
  uint32_t GetSectorSize() const;
  bool IsFixed() const;
  bool IsSuperFloppy() const;
  // Also (400, 36) for a disk that is not MBR, not GPT.
  uint32_t GetMbrSignature() const;
  YWinUtil::YWinGuid GetGptDiskIdentifier() const;
  // Some partition is a dynamic-disk data partition.
  bool IsDynamic() const;
  // Some partition is an EFI system partition; false without partitions,
  // initialized or not.
  bool HasESP() const;

  YString GetPathString() const;  // "\\.\PhysicalDriveN"
  YString GetSizeString() const;  // does not test
  YString GetBusTypeString() const;
  YString GetIdentificationString() const;
  YString GetMessageLogString() const;

  // Equal numbers; the order is by size.
  bool operator==(const YDisk& other) const;
  bool operator!=(const YDisk& other) const;
  bool operator<(const YDisk& other) const;
  bool operator<=(const YDisk& other) const;

 protected:
  void InitializeVariables();

 private:
  // Steps of reading a disk from its device after its identity strings;
  // their errors are the caller's.
  void ReadDevice(HANDLE device);
  void CopyData(const YDisk& other);
  void RequireInitialized(const char* function, uint32_t line) const;

  _tagDISK_INFO m_info;
  std::vector<_tagPART_INFO> m_partitions;
  bool m_initialized = false;
};

static_assert(sizeof(YString) % 8 == 0, "the disk record's strings stay aligned");
static_assert(sizeof(YDisk::_tagDISK_INFO) == (40 + 4 * sizeof(YString) + 2 + 16 + 7) / 8 * 8,
              "the disk record is packed");
static_assert(sizeof(YDisk::_tagPART_INFO) == 136, "the partition record is packed");
static_assert(offsetof(YDisk::_tagPART_INFO, offset) == 8, "partition offset");
static_assert(offsetof(YDisk::_tagPART_INFO, length) == 16, "partition length");
static_assert(offsetof(YDisk::_tagPART_INFO, mbr) == 24, "partition tail");

}  // namespace TQ
