#include "sup/winext/win_ext_file.h"

#include "platform/file_system.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_error.h"

namespace {

const uint32_t kOpenFailed = 17;
const uint32_t kReadFailed = 18;
const uint32_t kWriteFailed = 19;
const uint32_t kSeekFailed = 20;

bool Seek(HANDLE handle, const uint64_t* offset) {
  uint64_t position = 0;
  return platform::Files()->SetFilePointer(handle, *offset, &position) == ERROR_SUCCESS &&
         position == *offset;
}

}  // namespace

uint32_t SvcExtOpenFile(const char* path, uint32_t flags, HANDLE* handle) {
  *handle = nullptr;
  if (!path) return SvcExtMapOsError(ERROR_INVALID_NAME, kOpenFailed);
  uint32_t error = platform::Files()->OpenFile(path, flags, handle);
  return error == ERROR_SUCCESS ? SVC_OK : SvcExtMapOsError(error, kOpenFailed);
}

uint32_t SvcExtCloseFile(HANDLE handle) {
  if (handle) platform::Files()->CloseFile(handle);
  return SVC_OK;
}

uint32_t SvcExtReadFile(HANDLE handle, const uint64_t* offset, uint32_t* length, void* buffer) {
  if (!Seek(handle, offset)) return kSeekFailed;
  uint32_t done = 0;
  uint32_t error = platform::Files()->ReadFile(handle, buffer, *length, &done);
  if (error != ERROR_SUCCESS) {
    *length = 0;
    return SvcExtMapOsError(error, kReadFailed);
  }
  *length = done;
  return SVC_OK;
}

uint32_t SvcExtWriteFile(HANDLE handle, const uint64_t* offset, uint32_t* length,
                         const void* buffer) {
  if (!Seek(handle, offset)) return kSeekFailed;
  uint32_t done = 0;
  uint32_t error = platform::Files()->WriteFile(handle, buffer, *length, &done);
  if (error != ERROR_SUCCESS) {
    *length = 0;
    return SvcExtMapOsError(error, kWriteFailed);
  }
  *length = done;
  return SVC_OK;
}
