// The Windows records of a disk's extended drive layout, in the byte layout
// the disk controls read and write (IOCTL_DISK_GET_DRIVE_LAYOUT_EX and its
// set form), and the records of the storage property queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

enum : uint32_t {
  PARTITION_STYLE_MBR = 0,
  PARTITION_STYLE_GPT = 1,
  PARTITION_STYLE_RAW = 2,
};

// The three bytes are padded to 4, which puts HiddenSectors at 4 here and at 32 + 4 = 36 in the
// partition record.
struct PARTITION_INFORMATION_MBR {
  uint8_t PartitionType;
  uint8_t BootIndicator;
  uint8_t RecognizedPartition;
  uint32_t HiddenSectors;
};

// Name follows 16 + 16 + 8 = 40 bytes and takes 36 * 2 = 72, so this record has 112 bytes.
// char16_t keeps the 16-bit units of Windows, where wchar_t on Linux has 32.
struct PARTITION_INFORMATION_GPT {
  GUID PartitionType;
  GUID PartitionId;
  uint64_t Attributes;
  char16_t Name[36];
};

// PartitionStyle tells which union member holds. Four bytes of padding follow it, as
// StartingOffset needs 8-byte alignment; the union starts at 32, so the size is 32 + 112 = 144.
struct PARTITION_INFORMATION_EX {
  uint32_t PartitionStyle;
  uint64_t StartingOffset;
  uint64_t PartitionLength;
  uint32_t PartitionNumber;
  uint8_t RewritePartition;
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
  };
};

struct DRIVE_LAYOUT_INFORMATION_MBR {
  uint32_t Signature;
  uint32_t CheckSum;
};

// The fields end at 36 and are padded to 40, which sets the size of the union in the layout
// header.
struct DRIVE_LAYOUT_INFORMATION_GPT {
  GUID DiskId;
  uint64_t StartingUsableOffset;
  uint64_t UsableLength;
  uint32_t MaxPartitionCount;
};

// A header with a variable tail: entries start at 8 + 40 = 48, so n entries need 48 + n * 144
// bytes, 624 for four. sizeof already counts one entry.
struct DRIVE_LAYOUT_INFORMATION_EX {
  uint32_t PartitionStyle;
  uint32_t PartitionCount;
  union {
    DRIVE_LAYOUT_INFORMATION_MBR Mbr;
    DRIVE_LAYOUT_INFORMATION_GPT Gpt;
  };
  PARTITION_INFORMATION_EX PartitionEntry[1];
};

// Callers exchange these records as raw bytes, so a changed field or packing must stop the build
// here.
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "PARTITION_INFORMATION_EX");
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24, "partition number");
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == 28, "rewrite flag");
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32, "partition tail");
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr.HiddenSectors) == 36, "hidden sectors");
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt.Name) == 72, "GPT name");
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48, "layout entries");

// IOCTL_STORAGE_QUERY_PROPERTY: the query and the access-alignment answer.
enum : uint32_t {
  StorageDeviceProperty = 0,
  StorageAccessAlignmentProperty = 6,
  PropertyStandardQuery = 0,
};

struct STORAGE_PROPERTY_QUERY {
  uint32_t PropertyId;
  uint32_t QueryType;
  uint8_t AdditionalParameters[4];
};

// Seven 32-bit fields without padding, 28 bytes.
struct STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR {
  uint32_t Version;
  uint32_t Size;
  uint32_t BytesPerCacheLine;
  uint32_t BytesOffsetForCacheAlignment;
  uint32_t BytesPerLogicalSector;
  uint32_t BytesPerPhysicalSector;
  uint32_t BytesOffsetForSectorAlignment;
};

static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12, "STORAGE_PROPERTY_QUERY");
static_assert(sizeof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR) == 28,
              "STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR");

}  // namespace platform
