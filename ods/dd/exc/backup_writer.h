// What a backup writes into the object's data stream: the buffer writer
// every header, name and chunk goes through, and the file entries and the
// log part of a storage group.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

// One backup of one object, on its service thread.
struct Ex2BackupWork {
  _tagODSOBJECT* object = nullptr;
  uint32_t attributesSent = 0;  // the attributes go out once before the first bytes
  uint64_t streamOffset = 0;
  uint64_t totalBytes = 0;
  uint32_t backupType = 0;  // EX2_BACKUP_FULL ... EX2_BACKUP_COPY
  char16_t serverName[EX2_NAME_CHARS] = {};
};

enum : uint32_t {
  EX2_BACKUP_FULL = 0,
  EX2_BACKUP_INCREMENTAL = 16,
  EX2_BACKUP_DIFFERENTIAL = 32,
  EX2_BACKUP_COPY = 64,
};

// Appends bytes to logical stream 1, each call from a fresh buffer.
Ex2Result Ex2WriteBuffer(Ex2BackupWork* work, const void* bytes, uint32_t length);
// The copy buffer: excBufferSize MiB of [configuration] (default 32)
// shifted left by 20 in 32 bits, 0 giving 32 MiB.
uint32_t Ex2CopyBufferSize();
// A file header, the UTF-8 name and the file's content read through ESE.
Ex2Result Ex2WriteFileEntry(Ex2BackupWork* work, void* context, const char16_t* path);
// The log header, its name table and every log and patch file; then the
// logs are truncated unless the backup is differential or a copy.
Ex2Result Ex2WriteLogPart(Ex2BackupWork* work, void* context);
