// Disks and partitions of the Windows extensions: geometry, number and
// identity, the drive layout, partition information, and raw access to a
// whole disk or one partition through a DOS device name defined for the
// time of the open. The old or extended form of a control is chosen by the
// OS version (below 0x501 the old one). Nothing is traced; every path
// releases what it made.
#pragma once

#include "sup/core/sup_types.h"

// A drive layout: form 1 DRIVE_LAYOUT_INFORMATION_EX, 0 the older
// DRIVE_LAYOUT_INFORMATION; length bytes of it in buffer, a tracked block
// "Sup: IO Control Buffer" of the caller's (Rel_SvcReleaseMemory).
struct _tagSVCDRIVELAYOUT {
  uint32_t form;
  uint32_t length;
  void* buffer;
};

// What SvcExtGetPartitionInfo fills and SvcExtSetPartitionInfo reads.
struct _tagSVCPARTITIONINFO {
  uint32_t style;  // 0 MBR, 1 GPT, 2 RAW
  uint32_t number;
  uint64_t offset;
  uint64_t length;
  uint32_t hiddenSectors;
  uint32_t bootIndicator;  // low byte
  uint32_t type;           // low byte
  char typeName[64];
};

SVCAPI uint32_t SvcExtGetDiskGeometry(HANDLE device, uint64_t* cylinders,
                                      uint32_t* tracksPerCylinder, uint32_t* sectorsPerTrack,
                                      uint32_t* bytesPerSector);
SVCAPI uint32_t SvcExtGetDriveLayout(HANDLE device, _tagSVCDRIVELAYOUT* layout);
// 0, or 120 on any failure.
SVCAPI uint32_t SvcExtSetDriveLayout(HANDLE device, const _tagSVCDRIVELAYOUT* layout);
SVCAPI uint32_t SvcExtGetDiskIndex(HANDLE device, uint32_t* disk);
SVCAPI uint32_t SvcExtGetDiskIndexByPath(const char* path, uint32_t* disk);
// The caller closes the handle with SvcExtCloseFile. 16 when the DOS device
// name cannot be defined.
SVCAPI uint32_t SvcExtOpenDisk(uint32_t disk, uint32_t flags, HANDLE* handle);
SVCAPI uint32_t SvcExtOpenPartition(uint32_t disk, uint32_t partition, uint32_t flags,
                                    HANDLE* handle);
// GPT gives 105, RAW 0, both without the MBR fields.
SVCAPI uint32_t SvcExtGetPartitionInfo(HANDLE device, _tagSVCPARTITIONINFO* info);
// Only an MBR partition's type changes; GPT and RAW records give 105.
SVCAPI uint32_t SvcExtSetPartitionInfo(HANDLE device, const _tagSVCPARTITIONINFO* info);
SVCAPI uint32_t SvcExtGetPartitionIndex(HANDLE device, uint32_t* partition);
// Makes the partition the only bootable one of an MBR disk (36 on GPT, 64
// when the disk has no such partition).
SVCAPI uint32_t SvcExtMarkPartitionActive(uint32_t disk, uint32_t partition);
// Vendor, product, revision and serial number, trimmed, each cut to its
// size (a buffer may be null), and the STORAGE_BUS_TYPE. 105 when the
// device does not answer the query.
SVCAPI uint32_t SvcExtScsiGetInquiryInfoByHandle(HANDLE device, uint32_t vendorSize, char* vendor,
                                                 uint32_t productSize, char* product,
                                                 uint32_t revisionSize, char* revision,
                                                 uint32_t serialSize, char* serial,
                                                 uint32_t* busType);
SVCAPI uint32_t SvcExtScsiGetInquiryInfo(const char* path, uint32_t vendorSize, char* vendor,
                                         uint32_t productSize, char* product, uint32_t revisionSize,
                                         char* revision, uint32_t serialSize, char* serial,
                                         uint32_t* busType);
