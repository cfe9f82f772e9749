#include "platform/host_backup_streams.h"

#include "platform/host_error.h"

namespace platform {

// Not offered yet: every call answers ERROR_NOT_SUPPORTED.
uint32_t HostBackupRead(HANDLE, uint8_t*, uint32_t, uint32_t* done, bool, bool, void**) {
  if (done) *done = 0;
  return ERROR_NOT_SUPPORTED;
}
uint32_t HostBackupWrite(HANDLE, const uint8_t*, uint32_t, uint32_t* done, bool, bool, void**) {
  if (done) *done = 0;
  return ERROR_NOT_SUPPORTED;
}
uint32_t HostBackupSeek(HANDLE, uint64_t, uint64_t* seeked, void**) {
  if (seeked) *seeked = 0;
  return ERROR_NOT_SUPPORTED;
}
uint32_t HostOpenEncryptedFileRaw(const std::string&, uint32_t, void**) {
  return ERROR_NOT_SUPPORTED;
}
uint32_t HostReadEncryptedFileRaw(EncryptedExport, void*, void*) { return ERROR_NOT_SUPPORTED; }
uint32_t HostWriteEncryptedFileRaw(EncryptedImport, void*, void*) { return ERROR_NOT_SUPPORTED; }
void HostCloseEncryptedFileRaw(void*) {}

}  // namespace platform
