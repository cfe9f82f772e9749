/*
 * Passes kernel32 and advapi32 style calls on to the object that Files() returns and turns its
 * error codes into what callers of each family expect. The three backup calls go through Result
 * and give a BOOL with the last error; the raw encrypted calls check their pointers and return the
 * code itself. No state is kept here, so what must last between calls hangs on the caller's
 * context.
 */
#include "platform/backup_streams.h"

#include <string>

#include "platform/host_error.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

BOOL Result(uint32_t error) {
  // Success leaves the last error as it was, so it tells something only after FALSE.
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD length, DWORD* done, BOOL abort,
                BOOL processSecurity, void** context) {
  // A local count lets done be null; it is handed out on failure too.
  uint32_t count = 0;
  const uint32_t error = Files()->BackupRead(file, buffer, length, &count, abort != FALSE,
                                             processSecurity != FALSE, context);
  if (done) *done = count;
  return Result(error);
}

BOOL BackupWrite(HANDLE file, BYTE* buffer, DWORD length, DWORD* done, BOOL abort,
                 BOOL processSecurity, void** context) {
  uint32_t count = 0;
  const uint32_t error = Files()->BackupWrite(file, buffer, length, &count, abort != FALSE,
                                              processSecurity != FALSE, context);
  if (done) *done = count;
  return Result(error);
}

BOOL BackupSeek(HANDLE file, DWORD lowCount, DWORD highCount, DWORD* lowSeeked, DWORD* highSeeked,
                void** context) {
  uint64_t seeked = 0;
  // Widened before the shift, as shifting 32 bits by 32 is undefined; high 1 and low 2 give
  // 0x100000002.
  const uint32_t error =
      Files()->BackupSeek(file, (uint64_t(highCount) << 32) | lowCount, &seeked, context);
  if (lowSeeked) *lowSeeked = DWORD(seeked);
  if (highSeeked) *highSeeked = DWORD(seeked >> 32);
  return Result(error);
}

DWORD OpenEncryptedFileRawW(const char16_t* fileName, ULONG flags, void** context) {
  std::string path;
  if (!fileName || !context || !Utf16ToUtf8Text(fileName, &path)) return ERROR_INVALID_PARAMETER;
  return Files()->OpenEncryptedFileRaw(path, flags, context);
}

DWORD ReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext, void* context) {
  if (!exporter || !context) return ERROR_INVALID_PARAMETER;
  return Files()->ReadEncryptedFileRaw(exporter, callbackContext, context);
}

DWORD WriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext, void* context) {
  if (!importer || !context) return ERROR_INVALID_PARAMETER;
  return Files()->WriteEncryptedFileRaw(importer, callbackContext, context);
}

void CloseEncryptedFileRaw(void* context) {
  if (context) Files()->CloseEncryptedFileRaw(context);
}

}  // namespace platform
