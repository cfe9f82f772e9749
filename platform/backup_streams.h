// Backup streams and raw encrypted files of the emulated machine, as
// kernel32's BackupRead / BackupWrite / BackupSeek and advapi32's raw EFS
// calls. Each goes through the file seam (Files(), platform/file_system.h),
// so a test can feed crafted bytes, record writes or fail any call.
//
// The layout is Windows': per stream a 20-byte header (id, attributes,
// 64-bit size, name size in bytes), the name in UTF-16 without a NUL, then
// the stream's bytes. A read gives, in order, security (id 3) when asked,
// data (1), each named stream (4, ":name:$DATA"), reparse data (8) and the
// object id (7) where there is one. A sparse entry gives a data header of
// size 0 with attribute 8, then one sparse block (9) per data range: its
// 8-byte offset, then the range's bytes.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "platform/types.h"

namespace platform {

// Stream ids and attributes of the layout.
enum : uint32_t {
  BACKUP_DATA = 1,
  BACKUP_EA_DATA = 2,
  BACKUP_SECURITY_DATA = 3,
  BACKUP_ALTERNATE_DATA = 4,
  BACKUP_LINK = 5,
  BACKUP_PROPERTY_DATA = 6,
  BACKUP_OBJECT_ID = 7,
  BACKUP_REPARSE_DATA = 8,
  BACKUP_SPARSE_BLOCK = 9,
  BACKUP_TXFS_DATA = 10,
  STREAM_SPARSE_ATTRIBUTE = 0x8,
};

// Raw export and import opens: CREATE_FOR_IMPORT makes the entry,
// CREATE_FOR_DIR with it makes a directory; OVERWRITE_HIDDEN lets the
// import replace a hidden file.
enum : uint32_t {
  CREATE_FOR_IMPORT = 0x1,
  CREATE_FOR_DIR = 0x2,
  OVERWRITE_HIDDEN = 0x4,
};

// As kernel32's: FALSE with the thread's last error.
BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD length, DWORD* done, BOOL abort,
                BOOL processSecurity, void** context);
BOOL BackupWrite(HANDLE file, BYTE* buffer, DWORD length, DWORD* done, BOOL abort,
                 BOOL processSecurity, void** context);
// Skips forward inside the current stream only; FALSE when fewer bytes
// than asked were left in it, with the count skipped.
BOOL BackupSeek(HANDLE file, DWORD lowCount, DWORD highCount, DWORD* lowSeeked, DWORD* highSeeked,
                void** context);

// As advapi32's: Win32 error codes.
DWORD OpenEncryptedFileRawW(const char16_t* fileName, ULONG flags, void** context);
DWORD ReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext, void* context);
DWORD WriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext, void* context);
void CloseEncryptedFileRaw(void* context);

}  // namespace platform
