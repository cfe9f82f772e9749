// Native records that the ntdll.dll functions take, in their Windows
// layouts (64-bit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace TQ {

// A counted UTF-16 string: three characters give Length 6. Four bytes of padding put Buffer at
// offset 8.
struct _UNICODE_STRING {
  uint16_t Length;         // bytes, without a NUL
  uint16_t MaximumLength;  // bytes
  char16_t* Buffer;
};
static_assert(sizeof(_UNICODE_STRING) == 16, "a counted string is 16 bytes");

// Length holds the size of this record, 48. It and Attributes are each followed by four bytes of
// padding, which keeps the pointers on 8-byte boundaries.
struct _OBJECT_ATTRIBUTES {
  uint32_t Length;
  HANDLE RootDirectory;
  _UNICODE_STRING* ObjectName;
  uint32_t Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};
static_assert(sizeof(_OBJECT_ATTRIBUTES) == 48, "object attributes are 48 bytes");
static_assert(offsetof(_OBJECT_ATTRIBUTES, Attributes) == 24, "attributes at 24");

// Status shares its storage with an 8-byte pointer, so Information starts at 8, not at 4.
struct _IO_STATUS_BLOCK {
  union {
    int32_t Status;
    void* Pointer;
  };
  uintptr_t Information;
};
static_assert(sizeof(_IO_STATUS_BLOCK) == 16, "an I/O status block is 16 bytes");

// The values are passed to ntdll as numbers and must not be renumbered; the gaps are intended.
enum _FILE_INFORMATION_CLASS : uint32_t {
  FileDirectoryInformation = 1,
  FileFullDirectoryInformation = 2,
  FileBothDirectoryInformation = 3,
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FileInternalInformation = 6,
  FileEaInformation = 7,
  FileAccessInformation = 8,
  FileNameInformation = 9,
  FileNamesInformation = 12,
  FileIdBothDirectoryInformation = 37,
  FileIdFullDirectoryInformation = 38,
};

enum _OBJECT_INFORMATION_CLASS : uint32_t {
  ObjectBasicInformation = 0,
  ObjectNameInformation = 1,
  ObjectTypeInformation = 2,
};

}  // namespace TQ
