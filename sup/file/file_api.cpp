// Files behind FILE handles: open, read, write, length, end of file, flush
// and close, local through the operating-system layer or on a peer.
#include "sup/file/file_api.h"

#include <cstring>

#include "sup/config/path_map.h"
#include "sup/core/handle_pin.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/file/remote_file.h"
#include "sup/osd/osd_file.h"
#include "sup/winext/win_ext_file.h"

namespace {

// Runs file operations on a _tagSYSFILE record kept behind a handle. OpenRecord fills the record,
// and its connection field then decides whether a read or close goes to the peer or to the local
// layer. Calls on an open handle pin the record through FilePin, while SvcCloseFile first takes
// the handle out of use and releases the record last. The two by-path functions at the end wrap
// one operation in an open and a close.
constexpr uint32_t kShortRead = 18;
constexpr uint32_t kShortWrite = 19;
// 2051 is 0x803: the three access bits together match neither read, write nor none alone, so
// access is both. No share bit is set, and without 0x020 or 0x040 the file must exist.
constexpr uint32_t kModeEndOfFile = 2051;  // read and write, exclusive, existing
// 12 is 0x004 + 0x008; with no access bit set, access falls to read and write.
constexpr uint32_t kModeLength = 12;       // read and write, share both, existing

// Pins the record of a FILE handle for one call.
class FilePin : public HandlePin<_tagSYSFILE> {
 public:
  explicit FilePin(uint64_t handle) : HandlePin(HANDLE_TYPE_FILE, handle) {}
};

bool IsRemote(const _tagSYSFILE* file) { return file->connection != 0; }

uint32_t OpenRecord(uint64_t connection, uint32_t index, const char* name, uint32_t mode,
                    _tagSYSFILE* file) {
  // The name is kept for delete-on-close: a cut name would name another file.
  size_t length = strlen(name);
  if (length + 1 > sizeof(file->name)) return SVC_TEXT_TOO_LONG;
  file->index = index;
  memcpy(file->name, name, length + 1);
  file->mode = mode;
  file->connection = connection;
  // A remote record gets no local path; reads and the close use remoteHandle instead.
  if (connection != 0) return PrvRemoteOpenFile(connection, index, name, &file->remoteHandle);
  uint32_t status = SvcGetPathName(index, name, sizeof(file->path), file->path);
  if (status != SVC_OK) return status;
  return OsdOpenFileEx(file);
}

}  // namespace

uint32_t SvcOpenFileEx(uint64_t connection, uint32_t index, const char* name, uint32_t mode,
                       uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  if (!name) return SVC_BAD_ARGUMENT;
  uint64_t allocated = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_FILE, sizeof(_tagSYSFILE), name, &allocated, &data);
  if (status != SVC_OK) return status;
  _tagSYSFILE* file = static_cast<_tagSYSFILE*>(data);
  // The record must be complete before the handle is marked ready, because later calls choose
  // their route from its fields.
  status = OpenRecord(connection, index, name, mode, file);
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_FILE, allocated);
  if (status != SVC_OK) {
    if (file->handle) OsdCloseFile(file);
    SvcReleaseResource(HANDLE_TYPE_FILE, allocated);
    return status;
  }
  *handle = allocated;
  return SVC_OK;
}

uint32_t SvcOpenFile(uint32_t index, const char* name, uint32_t mode, uint64_t* handle) {
  return SvcOpenFileEx(0, index, name, mode, handle);
}

uint32_t SvcReadFileEx(uint64_t handle, uint64_t offset, uint32_t* length, void* buffer) {
  // A null buffer is accepted only for a request of zero bytes.
  if (!length || (!buffer && *length)) return SVC_BAD_ARGUMENT;
  FilePin file(handle);
  // The record may be touched only once the pin's status is 0.
  if (file.status() != SVC_OK) return file.status();
  if (IsRemote(file.get()))
    return PrvRemoteReadFile(file->connection, file->remoteHandle, offset, length, buffer);
  // offset is this function's own copy, so a change made through the pointer cannot reach the
  // caller.
  return OsdReadFile(file.get(), &offset, length, buffer);
}

uint32_t SvcReadFile(uint64_t handle, uint64_t offset, uint32_t length, void* buffer) {
  uint32_t done = length;
  uint32_t status = SvcReadFileEx(handle, offset, &done, buffer);
  // A partial read counts as success below this level: 100 bytes asked for with 60 left gives done
  // 60, which becomes 18 here.
  if (status == SVC_OK && done < length) return kShortRead;
  return status;
}

uint32_t SvcWriteFileEx(uint64_t handle, uint64_t offset, uint32_t* length, const void* buffer) {
  if (!length || (!buffer && *length)) return SVC_BAD_ARGUMENT;
  FilePin file(handle);
  if (file.status() != SVC_OK) return file.status();
  if (IsRemote(file.get())) return SVC_NOT_SUPPORTED;
  // The operating-system layer's write reports no count; the extension
  // call does, so a short write is seen.
  return SvcExtWriteFile(file->handle, &offset, length, buffer);
}

uint32_t SvcWriteFile(uint64_t handle, uint64_t offset, uint32_t length, const void* buffer) {
  uint32_t done = length;
  uint32_t status = SvcWriteFileEx(handle, offset, &done, buffer);
  // An error from the write passes unchanged; only a successful partial write becomes 19.
  if (status == SVC_OK && done < length) return kShortWrite;
  return status;
}

uint32_t SvcGetFileLength(uint64_t handle, uint64_t* length) {
  if (!length) return SVC_BAD_ARGUMENT;
  FilePin file(handle);
  if (file.status() != SVC_OK) return file.status();
  if (IsRemote(file.get())) return SVC_NOT_SUPPORTED;
  return OsdGetFileLength(file.get(), length);
}

uint32_t SvcSetEndOfFile(uint64_t handle, uint64_t offset) {
  FilePin file(handle);
  if (file.status() != SVC_OK) return file.status();
  if (IsRemote(file.get())) return SVC_NOT_SUPPORTED;
  return OsdSetEndOfFile(file.get(), offset);
}

uint32_t SvcFlushFile(uint64_t handle) {
  FilePin file(handle);
  if (file.status() != SVC_OK) return file.status();
  if (IsRemote(file.get())) return SVC_NOT_SUPPORTED;
  OsdFlushFile(file.get());
  return SVC_OK;
}

uint32_t PrvFlushFileChecked(uint64_t handle) {
  FilePin file(handle);
  if (file.status() != SVC_OK) return file.status();
  if (IsRemote(file.get())) return SVC_NOT_SUPPORTED;
  return OsdFlushFileChecked(file.get());
}

uint32_t SvcGetFileInode(uint64_t handle, uint64_t* inode) {
  if (!inode) return SVC_BAD_ARGUMENT;
  FilePin file(handle);
  if (file.status() != SVC_OK) return file.status();
  return OsdGetFileInode(file.get(), inode);
}

uint32_t SvcCloseFile(uint64_t handle) {
  void* data = nullptr;
  // Comes first so that no new call can pin the record during the close. If it fails, nothing
  // below runs, so a repeated close does not reach the file.
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_FILE, handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSFILE* file = static_cast<_tagSYSFILE*>(data);
  if (IsRemote(file))
    status = PrvRemoteCloseFile(file->connection, file->remoteHandle);
  else
    status = OsdCloseFile(file);
  if (status == SVC_OK && (file->mode & FILE_MODE_DELETE_ON_CLOSE))
    SvcDeleteFile(file->index, file->name);
  // Runs even when the close failed, so the handle is gone whatever status is returned. It must
  // stay last, since file points into this record.
  SvcReleaseResource(HANDLE_TYPE_FILE, handle);
  return status;
}

uint32_t SvcSetEndOfFileByPath(uint32_t index, const char* name, uint64_t offset) {
  // An entry that cannot be queried returns this error and is never opened.
  uint32_t status = SvcGetEntryAttributes(index, name, nullptr);
  if (status != SVC_OK) return status;
  uint64_t handle = 0;
  status = SvcOpenFile(index, name, kModeEndOfFile, &handle);
  if (status != SVC_OK) return status;
  status = SvcSetEndOfFile(handle, offset);
  uint32_t closed = SvcCloseFile(handle);
  // The close runs either way; its error is returned only when setting the end succeeded.
  return status != SVC_OK ? status : closed;
}

uint32_t SvcGetFileLengthByPath(uint32_t index, const char* name, uint64_t* length) {
  if (!length) return SVC_BAD_ARGUMENT;
  *length = 0;
  uint32_t attributes = 0;
  // A directory returns success with length 0 and no open. A failed query is not returned: the
  // open below is tried and gives the status.
  if (SvcGetEntryAttributes(index, name, &attributes) == SVC_OK &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return SVC_OK;
  uint64_t handle = 0;
  uint32_t status = SvcOpenFile(index, name, kModeLength, &handle);
  if (status != SVC_OK) return status;
  status = SvcGetFileLength(handle, length);
  uint32_t closed = SvcCloseFile(handle);
  return status != SVC_OK ? status : closed;
}
