// ntdll.dll native functions: directory listing, registry keys, files,
// object and file information. Results are NTSTATUS values.
// A missing entry point makes its member throw TQ::YError (SUP_EXC, 105).
#pragma once

#include <cstdint>

#include "sup++/win/nt_records.h"
#include "sup++/win/y_library.h"

namespace TQ {

// Offers native calls as typed methods, each backed by a function-pointer type and a member.
// Adding a function takes all three, plus a null initialiser and a Resolve line in the
// constructor. A copy takes over the pointers as they are while the base loads the library again;
// they stay valid because a process has a single ntdll.dll mapped.
class YNtApi : public YLibrary {
 public:
  // Loads "ntdll.dll" and resolves its entry points; throws as YLibrary.
  YNtApi();

  // A directory too large for the buffer is listed by repeated calls on the same handle; a nonzero
  // restartScan begins again from the first entry. The end of the listing arrives as a status.
  int32_t ZwQueryDirectoryFile(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext,
                               _IO_STATUS_BLOCK* ioStatus, void* information, uint32_t length,
                               _FILE_INFORMATION_CLASS infoClass, uint8_t returnSingleEntry,
                               _UNICODE_STRING* fileName, uint8_t restartScan);
  // Opens the key when it already exists; disposition tells whether it was created or opened.
  int32_t NtCreateKey(HANDLE* key, uint32_t access, _OBJECT_ATTRIBUTES* attributes,
                      uint32_t titleIndex, _UNICODE_STRING* keyClass, uint32_t options,
                      uint32_t* disposition);
  // size counts bytes, and for string types it includes the terminator: u"ab" takes 6.
  int32_t NtSetValueKey(HANDLE key, _UNICODE_STRING* valueName, uint32_t titleIndex, uint32_t type,
                        void* data, uint32_t size);
  // The handle stays open after the deletion and still needs NtClose.
  int32_t NtDeleteKey(HANDLE key);
  int32_t NtClose(HANDLE handle);
  // Makes target point at source without copying, so source has to outlive it. Lengths are in
  // bytes: u"abc" gives a Length of 6 and a MaximumLength of 8.
  void RtlInitUnicodeString(_UNICODE_STRING* target, const char16_t* source);
  int32_t NtCreateFile(HANDLE* file, uint32_t access, _OBJECT_ATTRIBUTES* attributes,
                       _IO_STATUS_BLOCK* ioStatus, LARGE_INTEGER* allocationSize,
                       uint32_t fileAttributes, uint32_t share, uint32_t disposition,
                       uint32_t options, void* extendedAttributes, uint32_t extendedLength);
  int32_t NtQueryInformationFile(HANDLE file, _IO_STATUS_BLOCK* ioStatus, void* information,
                                 uint32_t length, _FILE_INFORMATION_CLASS infoClass);
  int32_t NtQueryObject(HANDLE handle, _OBJECT_INFORMATION_CLASS infoClass, void* information,
                        uint32_t length, uint32_t* returned);

 private:
  // Resolve casts the address to these types unchecked, so a signature that differs from the
  // native function compiles and goes wrong only when called.
  typedef int32_t (*ZwQueryDirectoryFileFn)(HANDLE, HANDLE, void*, void*, _IO_STATUS_BLOCK*, void*,
                                            uint32_t, _FILE_INFORMATION_CLASS, uint8_t,
                                            _UNICODE_STRING*, uint8_t);
  typedef int32_t (*NtCreateKeyFn)(HANDLE*, uint32_t, _OBJECT_ATTRIBUTES*, uint32_t,
                                   _UNICODE_STRING*, uint32_t, uint32_t*);
  typedef int32_t (*NtSetValueKeyFn)(HANDLE, _UNICODE_STRING*, uint32_t, uint32_t, void*, uint32_t);
  typedef int32_t (*NtDeleteKeyFn)(HANDLE);
  typedef int32_t (*NtCloseFn)(HANDLE);
  typedef void (*RtlInitUnicodeStringFn)(_UNICODE_STRING*, const char16_t*);
  typedef int32_t (*NtCreateFileFn)(HANDLE*, uint32_t, _OBJECT_ATTRIBUTES*, _IO_STATUS_BLOCK*,
                                    LARGE_INTEGER*, uint32_t, uint32_t, uint32_t, uint32_t, void*,
                                    uint32_t);
  typedef int32_t (*NtQueryInformationFileFn)(HANDLE, _IO_STATUS_BLOCK*, void*, uint32_t,
                                              _FILE_INFORMATION_CLASS);
  typedef int32_t (*NtQueryObjectFn)(HANDLE, _OBJECT_INFORMATION_CLASS, void*, uint32_t, uint32_t*);
  // These pointers are filled in the constructor and not changed by any method; null marks an
  // export that was not found.
  ZwQueryDirectoryFileFn m_zwQueryDirectoryFile;
  NtCreateKeyFn m_ntCreateKey;
  NtSetValueKeyFn m_ntSetValueKey;
  NtDeleteKeyFn m_ntDeleteKey;
  NtCloseFn m_ntClose;
  RtlInitUnicodeStringFn m_rtlInitUnicodeString;
  NtCreateFileFn m_ntCreateFile;
  NtQueryInformationFileFn m_ntQueryInformationFile;
  NtQueryObjectFn m_ntQueryObject;
};

}  // namespace TQ
