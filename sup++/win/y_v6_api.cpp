/*
 * Makes a set of kernel32 functions available through pointers looked up at run time instead of
 * static imports, since a program that imports a function its Windows lacks does not load at all.
 * The constructor names the library to YLibrary and passes each pointer with its export name to
 * Resolve. Each method then hands its pointer, the source name, its own name and the unchanged
 * arguments to Call and returns the result. No other state is kept, so handles, buffers and
 * transactions remain the caller's to manage.
 */
#include "sup++/win/y_v6_api.h"

namespace TQ {

namespace {
const char kSource[] = "sup++\\win\\yv6api";
}  // namespace

// A further function needs a member, its null initializer, a Resolve line and a forwarding method.
// The pointers start as null so that none holds an indeterminate value before its Resolve call.
YV6Api::YV6Api()
    : YLibrary("kernel32.dll"),
      m_getFileAttributesTransactedW(nullptr),
      m_createSymbolicLinkW(nullptr),
      m_wow64RevertWow64FsRedirection(nullptr),
      m_wow64DisableWow64FsRedirection(nullptr),
      m_getFileInformationByHandleEx(nullptr),
      m_setFileInformationByHandle(nullptr),
      m_moveFileTransactedW(nullptr),
      m_createDirectoryTransactedW(nullptr),
      m_createHardLinkTransactedW(nullptr),
      m_setFileAttributesTransactedW(nullptr),
      m_createFileTransactedW(nullptr),
      m_removeDirectoryTransactedW(nullptr),
      m_deleteFileTransactedW(nullptr),
      m_findFirstFileNameW(nullptr),
      m_findNextFileNameW(nullptr),
      m_getVolumePathNamesForVolumeNameW(nullptr),
      m_getFinalPathNameByHandleW(nullptr),
      m_setFileShortNameW(nullptr),
      m_findFirstFileTransactedW(nullptr) {
  // The export names must match exactly, including case and the W suffix. The compiler cannot
  // compare a name with the type of its pointer, so a wrong pairing would show up only at run
  // time.
  Resolve(m_getFileAttributesTransactedW, "GetFileAttributesTransactedW");
  Resolve(m_createSymbolicLinkW, "CreateSymbolicLinkW");
  Resolve(m_wow64RevertWow64FsRedirection, "Wow64RevertWow64FsRedirection");
  Resolve(m_wow64DisableWow64FsRedirection, "Wow64DisableWow64FsRedirection");
  Resolve(m_getFileInformationByHandleEx, "GetFileInformationByHandleEx");
  Resolve(m_setFileInformationByHandle, "SetFileInformationByHandle");
  Resolve(m_moveFileTransactedW, "MoveFileTransactedW");
  Resolve(m_createDirectoryTransactedW, "CreateDirectoryTransactedW");
  Resolve(m_createHardLinkTransactedW, "CreateHardLinkTransactedW");
  Resolve(m_setFileAttributesTransactedW, "SetFileAttributesTransactedW");
  Resolve(m_createFileTransactedW, "CreateFileTransactedW");
  Resolve(m_removeDirectoryTransactedW, "RemoveDirectoryTransactedW");
  Resolve(m_deleteFileTransactedW, "DeleteFileTransactedW");
  Resolve(m_findFirstFileNameW, "FindFirstFileNameW");
  Resolve(m_findNextFileNameW, "FindNextFileNameW");
  Resolve(m_getVolumePathNamesForVolumeNameW, "GetVolumePathNamesForVolumeNameW");
  Resolve(m_getFinalPathNameByHandleW, "GetFinalPathNameByHandleW");
  Resolve(m_setFileShortNameW, "SetFileShortNameW");
  Resolve(m_findFirstFileTransactedW, "FindFirstFileTransactedW");
}

BOOL YV6Api::GetFileAttributesTransactedW(const char16_t* name, int32_t infoLevel, void* info,
                                          HANDLE transaction) {
  return Call(m_getFileAttributesTransactedW, kSource, "TQ::YV6Api::GetFileAttributesTransactedW",
              name, infoLevel, info, transaction);
}

// The Windows function returns a one-byte BOOLEAN, not a BOOL. The type has to stay this narrow,
// because the upper bits of the return register are not defined.
uint8_t YV6Api::CreateSymbolicLinkW(const char16_t* link, const char16_t* target, uint32_t flags) {
  return Call(m_createSymbolicLinkW, kSource, "TQ::YV6Api::CreateSymbolicLinkW", link, target,
              flags);
}

// Takes the value that Wow64DisableWow64FsRedirection stored, and has to run on the same thread,
// since redirection is switched per thread.
BOOL YV6Api::Wow64RevertWow64FsRedirection(void* oldValue) {
  return Call(m_wow64RevertWow64FsRedirection, kSource, "TQ::YV6Api::Wow64RevertWow64FsRedirection",
              oldValue);
}

// Affects all file access of the calling thread, including the loading of libraries, so the
// stretch up to the matching revert should be short.
BOOL YV6Api::Wow64DisableWow64FsRedirection(void** oldValue) {
  return Call(m_wow64DisableWow64FsRedirection, kSource,
              "TQ::YV6Api::Wow64DisableWow64FsRedirection", oldValue);
}

// infoClass decides which structure buffer receives, so size must fit that class.
BOOL YV6Api::GetFileInformationByHandleEx(HANDLE file, uint32_t infoClass, void* buffer,
                                          uint32_t size) {
  return Call(m_getFileInformationByHandleEx, kSource, "TQ::YV6Api::GetFileInformationByHandleEx",
              file, infoClass, buffer, size);
}

BOOL YV6Api::SetFileInformationByHandle(HANDLE file, uint32_t infoClass, void* buffer,
                                        uint32_t size) {
  return Call(m_setFileInformationByHandle, kSource, "TQ::YV6Api::SetFileInformationByHandle", file,
              infoClass, buffer, size);
}

// Names the existing file first, unlike the hard link call below, which names the new link first.
BOOL YV6Api::MoveFileTransactedW(const char16_t* existing, const char16_t* newName, void* progress,
                                 void* data, uint32_t flags, HANDLE transaction) {
  return Call(m_moveFileTransactedW, kSource, "TQ::YV6Api::MoveFileTransactedW", existing, newName,
              progress, data, flags, transaction);
}

BOOL YV6Api::CreateDirectoryTransactedW(const char16_t* templateDirectory,
                                        const char16_t* directory, void* security,
                                        HANDLE transaction) {
  return Call(m_createDirectoryTransactedW, kSource, "TQ::YV6Api::CreateDirectoryTransactedW",
              templateDirectory, directory, security, transaction);
}

// file is the link to be created and existing the file it will point to. Both are plain strings,
// so a swap would compile unnoticed.
BOOL YV6Api::CreateHardLinkTransactedW(const char16_t* file, const char16_t* existing,
                                       void* security, HANDLE transaction) {
  return Call(m_createHardLinkTransactedW, kSource, "TQ::YV6Api::CreateHardLinkTransactedW", file,
              existing, security, transaction);
}

BOOL YV6Api::SetFileAttributesTransactedW(const char16_t* name, uint32_t attributes,
                                          HANDLE transaction) {
  return Call(m_setFileAttributesTransactedW, kSource, "TQ::YV6Api::SetFileAttributesTransactedW",
              name, attributes, transaction);
}

// Failure is reported as INVALID_HANDLE_VALUE, not as null, so a test for null would miss it. The
// handle stays tied to the transaction it was opened in.
HANDLE YV6Api::CreateFileTransactedW(const char16_t* name, uint32_t access, uint32_t share,
                                     void* security, uint32_t disposition, uint32_t flags,
                                     HANDLE templateFile, HANDLE transaction, uint16_t* miniVersion,
                                     void* extended) {
  return Call(m_createFileTransactedW, kSource, "TQ::YV6Api::CreateFileTransactedW", name, access,
              share, security, disposition, flags, templateFile, transaction, miniVersion,
              extended);
}

BOOL YV6Api::RemoveDirectoryTransactedW(const char16_t* directory, HANDLE transaction) {
  return Call(m_removeDirectoryTransactedW, kSource, "TQ::YV6Api::RemoveDirectoryTransactedW",
              directory, transaction);
}

// Until the transaction commits, the file remains visible outside it, and a rollback keeps it.
BOOL YV6Api::DeleteFileTransactedW(const char16_t* name, HANDLE transaction) {
  return Call(m_deleteFileTransactedW, kSource, "TQ::YV6Api::DeleteFileTransactedW", name,
              transaction);
}

// length goes in as the buffer's size in characters and comes back as the length stored or needed.
// The search handle is INVALID_HANDLE_VALUE on failure and is otherwise closed with FindClose.
HANDLE YV6Api::FindFirstFileNameW(const char16_t* name, uint32_t flags, uint32_t* length,
                                  char16_t* linkName) {
  return Call(m_findFirstFileNameW, kSource, "TQ::YV6Api::FindFirstFileNameW", name, flags, length,
              linkName);
}

// length is overwritten by each call, so it has to be set to the buffer's size again before the
// next one.
BOOL YV6Api::FindNextFileNameW(HANDLE search, uint32_t* length, char16_t* linkName) {
  return Call(m_findNextFileNameW, kSource, "TQ::YV6Api::FindNextFileNameW", search, length,
              linkName);
}

// pathNames receives several strings in a row, each with its own terminator, and one more
// terminator closes the list. Reading it as a single string would give just the first path.
BOOL YV6Api::GetVolumePathNamesForVolumeNameW(const char16_t* volumeName, char16_t* pathNames,
                                              uint32_t length, uint32_t* returned) {
  return Call(m_getVolumePathNamesForVolumeNameW, kSource,
              "TQ::YV6Api::GetVolumePathNamesForVolumeNameW", volumeName, pathNames, length,
              returned);
}

// Returns a length, not a success flag: 0 means failure, and a value larger than size means that
// the buffer was too small and states the size needed.
uint32_t YV6Api::GetFinalPathNameByHandleW(HANDLE file, char16_t* path, uint32_t size,
                                           uint32_t flags) {
  return Call(m_getFinalPathNameByHandleW, kSource, "TQ::YV6Api::GetFinalPathNameByHandleW", file,
              path, size, flags);
}

BOOL YV6Api::SetFileShortNameW(HANDLE file, const char16_t* shortName) {
  return Call(m_setFileShortNameW, kSource, "TQ::YV6Api::SetFileShortNameW", file, shortName);
}

// Only the start of a search has a transacted form; the handle returned is continued with the
// ordinary FindNextFileW and stays within the transaction.
HANDLE YV6Api::FindFirstFileTransactedW(const char16_t* name, int32_t infoLevel, void* data,
                                        int32_t searchOp, void* filter, uint32_t flags,
                                        HANDLE transaction) {
  return Call(m_findFirstFileTransactedW, kSource, "TQ::YV6Api::FindFirstFileTransactedW", name,
              infoLevel, data, searchOp, filter, flags, transaction);
}

}  // namespace TQ
