// kernel32.dll functions of Windows 6.0 and later: transacted file
// operations, symbolic links, file-system redirection of 32-bit processes,
// file information by handle, hard-link names, volume path names, final
// paths and short names.
// A missing entry point makes its member throw TQ::YError (SUP_EXC, 105).
#pragma once

#include <cstdint>

#include "sup++/win/y_library.h"

namespace TQ {

// Gives callers kernel32.dll functions that an older Windows may lack, without a static import,
// which would stop the program from loading there. The constructor resolves the entry points, so
// it must have finished before a member is called. Every public member has a private
// function-pointer type with the same parameters and a field of that type, and the three have to
// be changed together. Results keep their Win32 forms, so a caller still has to test the BOOL,
// handle or length it gets.
class YV6Api : public YLibrary {
 public:
  // Loads "kernel32.dll" and resolves its entry points; throws as YLibrary.
  YV6Api();

  BOOL GetFileAttributesTransactedW(const char16_t* name, int32_t infoLevel, void* info,
                                    HANDLE transaction);
  // The Win32 function returns a one-byte BOOLEAN, not a four-byte BOOL. Reading it as BOOL could
  // take undefined upper bytes for success, so the narrow type must stay here and in the pointer
  // type.
  uint8_t CreateSymbolicLinkW(const char16_t* link, const char16_t* target, uint32_t flags);
  BOOL Wow64RevertWow64FsRedirection(void* oldValue);
  // The value stored through oldValue is what Wow64RevertWow64FsRedirection takes to restore the
  // state. Redirection is a per-thread setting, so both calls have to come from the same thread.
  BOOL Wow64DisableWow64FsRedirection(void** oldValue);
  BOOL GetFileInformationByHandleEx(HANDLE file, uint32_t infoClass, void* buffer, uint32_t size);
  BOOL SetFileInformationByHandle(HANDLE file, uint32_t infoClass, void* buffer, uint32_t size);
  // The existing name comes first here, while CreateHardLinkTransactedW takes the new name first.
  // Both are plain strings, so the compiler can't catch a swap.
  BOOL MoveFileTransactedW(const char16_t* existing, const char16_t* newName, void* progress,
                           void* data, uint32_t flags, HANDLE transaction);
  BOOL CreateDirectoryTransactedW(const char16_t* templateDirectory, const char16_t* directory,
                                  void* security, HANDLE transaction);
  BOOL CreateHardLinkTransactedW(const char16_t* file, const char16_t* existing, void* security,
                                 HANDLE transaction);
  BOOL SetFileAttributesTransactedW(const char16_t* name, uint32_t attributes, HANDLE transaction);
  // Like the two FindFirst members, this reports failure as INVALID_HANDLE_VALUE, so a test
  // against null would miss it.
  HANDLE CreateFileTransactedW(const char16_t* name, uint32_t access, uint32_t share,
                               void* security, uint32_t disposition, uint32_t flags,
                               HANDLE templateFile, HANDLE transaction, uint16_t* miniVersion,
                               void* extended);
  BOOL RemoveDirectoryTransactedW(const char16_t* directory, HANDLE transaction);
  BOOL DeleteFileTransactedW(const char16_t* name, HANDLE transaction);
  // length works both ways: it carries the capacity of linkName in characters going in and the
  // characters stored or needed coming out. It must be set again before each further call.
  HANDLE FindFirstFileNameW(const char16_t* name, uint32_t flags, uint32_t* length,
                            char16_t* linkName);
  BOOL FindNextFileNameW(HANDLE search, uint32_t* length, char16_t* linkName);
  // pathNames receives several strings one after another, each ended by a null, with one more null
  // after the last. Reading it as a single string gives just the first path.
  BOOL GetVolumePathNamesForVolumeNameW(const char16_t* volumeName, char16_t* pathNames,
                                        uint32_t length, uint32_t* returned);
  // A result of 0 is a failure, and one larger than size means the path did not fit. With size 260
  // and a result of 300, path holds no usable name and the call needs a buffer of 300 characters.
  uint32_t GetFinalPathNameByHandleW(HANDLE file, char16_t* path, uint32_t size, uint32_t flags);
  BOOL SetFileShortNameW(HANDLE file, const char16_t* shortName);
  HANDLE FindFirstFileTransactedW(const char16_t* name, int32_t infoLevel, void* data,
                                  int32_t searchOp, void* filter, uint32_t flags,
                                  HANDLE transaction);

 private:
  // A pointer looked up by name carries no type information, so nothing checks these types against
  // the real functions. A wrong width or order shows up only as bad arguments at run time.
  typedef BOOL (*GetFileAttributesTransactedWFn)(const char16_t*, int32_t, void*, HANDLE);
  typedef uint8_t (*CreateSymbolicLinkWFn)(const char16_t*, const char16_t*, uint32_t);
  typedef BOOL (*Wow64RevertWow64FsRedirectionFn)(void*);
  typedef BOOL (*Wow64DisableWow64FsRedirectionFn)(void**);
  typedef BOOL (*GetFileInformationByHandleExFn)(HANDLE, uint32_t, void*, uint32_t);
  typedef BOOL (*SetFileInformationByHandleFn)(HANDLE, uint32_t, void*, uint32_t);
  typedef BOOL (*MoveFileTransactedWFn)(const char16_t*, const char16_t*, void*, void*, uint32_t,
                                        HANDLE);
  typedef BOOL (*CreateDirectoryTransactedWFn)(const char16_t*, const char16_t*, void*, HANDLE);
  typedef BOOL (*CreateHardLinkTransactedWFn)(const char16_t*, const char16_t*, void*, HANDLE);
  typedef BOOL (*SetFileAttributesTransactedWFn)(const char16_t*, uint32_t, HANDLE);
  typedef HANDLE (*CreateFileTransactedWFn)(const char16_t*, uint32_t, uint32_t, void*, uint32_t,
                                            uint32_t, HANDLE, HANDLE, uint16_t*, void*);
  typedef BOOL (*RemoveDirectoryTransactedWFn)(const char16_t*, HANDLE);
  typedef BOOL (*DeleteFileTransactedWFn)(const char16_t*, HANDLE);
  typedef HANDLE (*FindFirstFileNameWFn)(const char16_t*, uint32_t, uint32_t*, char16_t*);
  typedef BOOL (*FindNextFileNameWFn)(HANDLE, uint32_t*, char16_t*);
  typedef BOOL (*GetVolumePathNamesForVolumeNameWFn)(const char16_t*, char16_t*, uint32_t,
                                                     uint32_t*);
  typedef uint32_t (*GetFinalPathNameByHandleWFn)(HANDLE, char16_t*, uint32_t, uint32_t);
  typedef BOOL (*SetFileShortNameWFn)(HANDLE, const char16_t*);
  typedef HANDLE (*FindFirstFileTransactedWFn)(const char16_t*, int32_t, void*, int32_t, void*,
                                               uint32_t, HANDLE);
  GetFileAttributesTransactedWFn m_getFileAttributesTransactedW;
  CreateSymbolicLinkWFn m_createSymbolicLinkW;
  Wow64RevertWow64FsRedirectionFn m_wow64RevertWow64FsRedirection;
  Wow64DisableWow64FsRedirectionFn m_wow64DisableWow64FsRedirection;
  GetFileInformationByHandleExFn m_getFileInformationByHandleEx;
  SetFileInformationByHandleFn m_setFileInformationByHandle;
  MoveFileTransactedWFn m_moveFileTransactedW;
  CreateDirectoryTransactedWFn m_createDirectoryTransactedW;
  CreateHardLinkTransactedWFn m_createHardLinkTransactedW;
  SetFileAttributesTransactedWFn m_setFileAttributesTransactedW;
  CreateFileTransactedWFn m_createFileTransactedW;
  RemoveDirectoryTransactedWFn m_removeDirectoryTransactedW;
  DeleteFileTransactedWFn m_deleteFileTransactedW;
  FindFirstFileNameWFn m_findFirstFileNameW;
  FindNextFileNameWFn m_findNextFileNameW;
  GetVolumePathNamesForVolumeNameWFn m_getVolumePathNamesForVolumeNameW;
  GetFinalPathNameByHandleWFn m_getFinalPathNameByHandleW;
  SetFileShortNameWFn m_setFileShortNameW;
  FindFirstFileTransactedWFn m_findFirstFileTransactedW;
};

}  // namespace TQ
