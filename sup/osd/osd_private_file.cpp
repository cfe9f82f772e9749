/*
 * Creates owner-only files and folders through the platform layer and translates its errors,
 * passing a null path on as an empty one.
 */
#include "sup/osd/osd_private_file.h"

#include "platform/private_file.h"
#include "platform/types.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_error.h"

namespace {
const uint32_t kExists = 62;
const uint32_t kWriteFailed = 19;
}  // namespace

uint32_t OsdCreatePrivateFile(const char* path, const void* data, uint32_t length) {
  const uint32_t error = platform::CreatePrivateFile(path ? path : "", data, length);
  if (error == ERROR_SUCCESS) return SVC_OK;
  // Tested before the general mapping so that callers can rely on one fixed code for an existing
  // entry.
  if (error == ERROR_ALREADY_EXISTS) return kExists;
  return SvcExtMapOsError(error, kWriteFailed);
}

uint32_t OsdCreatePrivateFolder(const char* path) {
  const uint32_t error = platform::CreatePrivateFolder(path ? path : "");
  if (error == ERROR_SUCCESS) return SVC_OK;
  if (error == ERROR_ALREADY_EXISTS) return kExists;
  return SvcExtMapOsError(error, kWriteFailed);
}
