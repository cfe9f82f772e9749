// ntdll.dll's file opens and queries: NtCreateFile by file id,
// NtQueryInformationFile (basic, standard, internal and all information) and ZwQueryDirectoryFile
// (FileIdFullDirectory- Information). Results are NTSTATUS values. A directory handle honours the
// file name only on its first query, as Windows does; later queries of it
// find no more entries. Safe from any thread; one handle per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

enum : uint32_t {
  STATUS_SUCCESS = 0,
  STATUS_NO_MORE_FILES = 0x80000006,
  STATUS_INVALID_INFO_CLASS = 0xC0000003,
  STATUS_INVALID_HANDLE = 0xC0000008,
  STATUS_INVALID_PARAMETER = 0xC000000D,
  STATUS_NO_SUCH_FILE = 0xC000000F,
  STATUS_INFO_LENGTH_MISMATCH = 0xC0000004,
  STATUS_BUFFER_OVERFLOW = 0x80000005,
};

enum : uint32_t {
  NativeFileBasicInformation = 4,
  NativeFileStandardInformation = 5,
  NativeFileInternalInformation = 6,
  NativeFileAllInformation = 18,
  NativeFileIdFullDirectoryInformation = 38,
};

struct NativeIoStatus {
  union {
    int32_t Status;
    void* Pointer;
  };
  uintptr_t Information;
};
static_assert(sizeof(NativeIoStatus) == 16, "an I/O status block is 16 bytes");

struct NativeCountedString {
  uint16_t Length;  // bytes
  uint16_t MaximumLength;
  char16_t* Buffer;
};
static_assert(sizeof(NativeCountedString) == 16, "a counted string is 16 bytes");

// One FileIdFullDirectoryInformation entry; the name follows at 80.
struct FILE_ID_FULL_DIR_INFORMATION {
  uint32_t NextEntryOffset;
  uint32_t FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  uint32_t FileAttributes;
  uint32_t FileNameLength;  // bytes
  uint32_t EaSize;
  LARGE_INTEGER FileId;
  char16_t FileName[1];
};
static_assert(offsetof(FILE_ID_FULL_DIR_INFORMATION, AllocationSize) == 48, "allocation at 48");
static_assert(offsetof(FILE_ID_FULL_DIR_INFORMATION, FileId) == 72, "file id at 72");
static_assert(offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) == 80, "name at 80");

struct NativeObjectAttributes {
  uint32_t Length;
  HANDLE RootDirectory;  // an open key or volume device the name is relative to, or null
  NativeCountedString* ObjectName;
  uint32_t Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};
static_assert(sizeof(NativeObjectAttributes) == 48, "object attributes are 48 bytes");

// NtCreateFile's options served: an open by file id relative to a volume
// device handle (platform/usn_journal.h); other forms give
// STATUS_NOT_SUPPORTED.
enum : uint32_t { FILE_OPEN_BY_FILE_ID = 0x00002000, STATUS_NOT_SUPPORTED = 0xC00000BB };

// The fixed part of FILE_ALL_INFORMATION: basic (0), standard (40),
// internal (64), EA, access, position, mode, alignment, then the name's
// length (96) and the name (100), the path from the volume's root.
constexpr uint32_t kFileAllInformationName = 100;

// Test seam: while set, every directory query fails with
// STATUS_INVALID_PARAMETER, as on a volume that does not serve it.
void RefuseDirectoryQueries(bool refuse);

int32_t NtCreateFile(HANDLE* file, uint32_t access, NativeObjectAttributes* attributes,
                     NativeIoStatus* status, LARGE_INTEGER* allocationSize, uint32_t fileAttributes,
                     uint32_t share, uint32_t disposition, uint32_t options,
                     void* extendedAttributes, uint32_t extendedLength);
int32_t NtQueryInformationFile(HANDLE file, NativeIoStatus* status, void* information,
                               uint32_t length, uint32_t infoClass);
int32_t ZwQueryDirectoryFile(HANDLE file, HANDLE event, void* apcRoutine, void* apcContext,
                             NativeIoStatus* status, void* information, uint32_t length,
                             uint32_t infoClass, uint8_t returnSingleEntry,
                             NativeCountedString* fileName, uint8_t restartScan);

}  // namespace platform
