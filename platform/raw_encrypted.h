// Raw export and import of encrypted entries on folder drives, behind
// OpenEncryptedFileRawW and its companions. Linux has no EFS, so the raw
// form is one blob of our own: streams in the backup layout, a format
// stream first, then the data (a file's), its named streams, its mode and
// its stored facts (the "user.kt.*" extended attributes, the encrypted
// bit among them), and an end stream. The export hands it out in chunks
// of at most 64 KiB and ends with a call of length 0; the import builds a
// file beside the target and renames it over the target only once the
// whole blob has arrived, so a failed import leaves the old state. On an
// NTFS image the open gives ERROR_NOT_SUPPORTED (ntfs-3g makes no EFS
// files).
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace platform {

// Export opens (flags 0) need an entry with FILE_ATTRIBUTE_ENCRYPTED
// (ERROR_FILE_NOT_ENCRYPTED otherwise); CREATE_FOR_IMPORT opens for the
// import, CREATE_FOR_DIR with it for a directory; a hidden file is only
// replaced with OVERWRITE_HIDDEN (ERROR_ACCESS_DENIED). Win32 errors.
uint32_t OpenRawEncrypted(const std::string& windowsPath, uint32_t flags, void** context);
// The exporter's non-zero result ends the export with that result.
uint32_t ExportRawEncrypted(EncryptedExport exporter, void* callbackContext, void* context);
// The importer's non-zero result ends the import with that result;
// ERROR_INVALID_DATA for a blob that is not whole or not ours.
uint32_t ImportRawEncrypted(EncryptedImport importer, void* callbackContext, void* context);
void CloseRawEncrypted(void* context);
// Tests: raw opens not yet closed.
uint32_t LiveRawEncrypted();

}  // namespace platform
