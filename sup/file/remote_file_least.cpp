// The remote file client until the remote file interface exists: a handle
// over a connection cannot be opened, read, written or closed.
#include "sup/core/status.h"
#include "sup/file/remote_file.h"

uint32_t PrvRemoteOpenFile(uint64_t, uint32_t, const char*, uint64_t*) { return SVC_NOT_SUPPORTED; }

uint32_t PrvRemoteReadFile(uint64_t, uint64_t, uint64_t, uint32_t*, void*) {
  return SVC_NOT_SUPPORTED;
}

uint32_t PrvRemoteCloseFile(uint64_t, uint64_t) { return SVC_NOT_SUPPORTED; }

uint32_t PrvRemoteWriteFile(uint64_t, uint64_t, uint64_t, uint32_t*, const void*) {
  return SVC_NOT_SUPPORTED;
}
