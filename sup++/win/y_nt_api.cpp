/*
 * Reaches native ntdll.dll functions through addresses looked up at run time. The constructor
 * loads the library through the base and fills one pointer for each function; the methods pass
 * their arguments on unchanged through Call. The resulting NTSTATUS is handed back unexamined, so
 * a native failure does not raise and the caller has to test the value.
 */
#include "sup++/win/y_nt_api.h"

namespace TQ {

namespace {
const char kSource[] = "sup++\\win\\yntapi";
}  // namespace

YNtApi::YNtApi()
    : YLibrary("ntdll.dll"),
      m_zwQueryDirectoryFile(nullptr),
      m_ntCreateKey(nullptr),
      m_ntSetValueKey(nullptr),
      m_ntDeleteKey(nullptr),
      m_ntClose(nullptr),
      m_rtlInitUnicodeString(nullptr),
      m_ntCreateFile(nullptr),
      m_ntQueryInformationFile(nullptr),
      m_ntQueryObject(nullptr) {
  // Resolve stores null for an export that is not found and does not raise. Construction therefore
  // still succeeds, and just the method that needs the missing export fails when used.
  Resolve(m_zwQueryDirectoryFile, "ZwQueryDirectoryFile");
  Resolve(m_ntCreateKey, "NtCreateKey");
  Resolve(m_ntSetValueKey, "NtSetValueKey");
  Resolve(m_ntDeleteKey, "NtDeleteKey");
  Resolve(m_ntClose, "NtClose");
  Resolve(m_rtlInitUnicodeString, "RtlInitUnicodeString");
  Resolve(m_ntCreateFile, "NtCreateFile");
  Resolve(m_ntQueryInformationFile, "NtQueryInformationFile");
  Resolve(m_ntQueryObject, "NtQueryObject");
}

int32_t YNtApi::ZwQueryDirectoryFile(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext,
                                     _IO_STATUS_BLOCK* ioStatus, void* information, uint32_t length,
                                     _FILE_INFORMATION_CLASS infoClass, uint8_t returnSingleEntry,
                                     _UNICODE_STRING* fileName, uint8_t restartScan) {
  // Call takes its arguments by value. That suits the output parameters because they are pointers,
  // so the native function still writes into the caller's objects.
  return Call(m_zwQueryDirectoryFile, kSource, "TQ::YNtApi::ZwQueryDirectoryFile", file, event,
              apcRoutine, apcContext, ioStatus, information, length, infoClass, returnSingleEntry,
              fileName, restartScan);
}

int32_t YNtApi::NtCreateKey(HANDLE* key, uint32_t access, _OBJECT_ATTRIBUTES* attributes,
                            uint32_t titleIndex, _UNICODE_STRING* keyClass, uint32_t options,
                            uint32_t* disposition) {
  // The string names this method in the error raised for a missing entry point, so it has to
  // follow a rename.
  return Call(m_ntCreateKey, kSource, "TQ::YNtApi::NtCreateKey", key, access, attributes,
              titleIndex, keyClass, options, disposition);
}

int32_t YNtApi::NtSetValueKey(HANDLE key, _UNICODE_STRING* valueName, uint32_t titleIndex,
                              uint32_t type, void* data, uint32_t size) {
  return Call(m_ntSetValueKey, kSource, "TQ::YNtApi::NtSetValueKey", key, valueName, titleIndex,
              type, data, size);
}

int32_t YNtApi::NtDeleteKey(HANDLE key) {
  return Call(m_ntDeleteKey, kSource, "TQ::YNtApi::NtDeleteKey", key);
}

int32_t YNtApi::NtClose(HANDLE handle) {
  // Closes both the key handles from NtCreateKey and the file handles from NtCreateFile.
  return Call(m_ntClose, kSource, "TQ::YNtApi::NtClose", handle);
}

void YNtApi::RtlInitUnicodeString(_UNICODE_STRING* target, const char16_t* source) {
  // The native function returns nothing, so a missing entry point is the one failure that can be
  // noticed here.
  Call(m_rtlInitUnicodeString, kSource, "TQ::YNtApi::RtlInitUnicodeString", target, source);
}

int32_t YNtApi::NtCreateFile(HANDLE* file, uint32_t access, _OBJECT_ATTRIBUTES* attributes,
                             _IO_STATUS_BLOCK* ioStatus, LARGE_INTEGER* allocationSize,
                             uint32_t fileAttributes, uint32_t share, uint32_t disposition,
                             uint32_t options, void* extendedAttributes, uint32_t extendedLength) {
  // The handle written to file is the caller's to close with NtClose; this object keeps no record
  // of it.
  return Call(m_ntCreateFile, kSource, "TQ::YNtApi::NtCreateFile", file, access, attributes,
              ioStatus, allocationSize, fileAttributes, share, disposition, options,
              extendedAttributes, extendedLength);
}

int32_t YNtApi::NtQueryInformationFile(HANDLE file, _IO_STATUS_BLOCK* ioStatus, void* information,
                                       uint32_t length, _FILE_INFORMATION_CLASS infoClass) {
  return Call(m_ntQueryInformationFile, kSource, "TQ::YNtApi::NtQueryInformationFile", file,
              ioStatus, information, length, infoClass);
}

int32_t YNtApi::NtQueryObject(HANDLE handle, _OBJECT_INFORMATION_CLASS infoClass, void* information,
                              uint32_t length, uint32_t* returned) {
  // A buffer too small for the answer shows up as a failure status, not as an exception.
  return Call(m_ntQueryObject, kSource, "TQ::YNtApi::NtQueryObject", handle, infoClass, information,
              length, returned);
}

}  // namespace TQ
