// The host file system's backup streams and raw encrypted files, behind
// the host implementation of FileSystem (platform/backup_streams.h says
// what they give).
//
// A BackupRead or BackupWrite context holds its own descriptor of the
// entry, so it stays usable after the handle closes; a call with abort
// frees it (whichever of the two calls it was made by). A context that is
// not one of ours gives ERROR_INVALID_PARAMETER, one used with another
// handle ERROR_INVALID_HANDLE, a read context given to BackupWrite or the
// other way round ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "platform/types.h"

namespace platform {

uint32_t HostBackupRead(HANDLE handle, uint8_t* buffer, uint32_t length, uint32_t* done, bool abort,
                        bool processSecurity, void** context);
uint32_t HostBackupWrite(HANDLE handle, const uint8_t* buffer, uint32_t length, uint32_t* done,
                         bool abort, bool processSecurity, void** context);
uint32_t HostBackupSeek(HANDLE handle, uint64_t count, uint64_t* seeked, void** context);

uint32_t HostOpenEncryptedFileRaw(const std::string& path, uint32_t flags, void** context);
uint32_t HostReadEncryptedFileRaw(EncryptedExport exporter, void* callbackContext, void* context);
uint32_t HostWriteEncryptedFileRaw(EncryptedImport importer, void* callbackContext, void* context);
void HostCloseEncryptedFileRaw(void* context);

// Tests: contexts of BackupRead / BackupWrite and raw opens not yet freed.
uint32_t LiveBackupContexts();
uint32_t LiveEncryptedContexts();

}  // namespace platform
