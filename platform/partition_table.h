// The partition table of a disk image, in its on-disk forms: MBR with its
// chain of extended boot records, or GPT (protective MBR, primary and
// backup headers and entry arrays, with their CRCs). Offsets and lengths
// are in bytes, as the disk controls report them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/disk_images.h"

namespace platform {

enum : uint32_t { kStyleMbr = 0, kStyleGpt = 1, kStyleRaw = 2 };

struct PartitionEntry {
  uint32_t number;  // 0 for unused and container entries
  uint64_t offset;
  uint64_t length;
  // MBR
  uint8_t type;
  bool boot;
  uint32_t hiddenSectors;
  // GPT
  uint8_t typeGuid[16];
  uint8_t idGuid[16];
  uint64_t attributes;
  uint16_t name[36];
};

struct PartitionTable {
  uint32_t style;
  uint32_t signature;     // MBR
  uint8_t diskGuid[16];   // GPT
  uint64_t firstUsable;   // GPT, bytes
  uint64_t usableLength;  // GPT, bytes
  uint32_t maxCount;      // GPT
  // Sector 0 is a file system's boot sector (NTFS or FAT) over the whole
  // disk: an MBR disk without partition entries.
  bool superFloppy;
  // MBR: groups of four, the disk's table and then each extended boot
  // record (a logical partition and the link to the next record).
  // GPT: the used entries.
  std::vector<PartitionEntry> entries;
};

// Reads the table of the image (RAW when it has none).
uint32_t ReadPartitionTable(const DiskImage& disk, PartitionTable* table);
// Writes the table: ERROR_INVALID_PARAMETER (image unchanged) for an
// unknown style, entries that overlap or leave the disk, or an MBR layout
// whose groups do not form a chain.
uint32_t WritePartitionTable(const DiskImage& disk, const PartitionTable& table);

// True for the MBR types of an extended (container) partition.
bool IsContainerType(uint8_t type);

}  // namespace platform
