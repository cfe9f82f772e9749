// Fixed-width shapes of the Windows types the agent's records and calls use.
// The agent was designed for an LLP64 system: every 32-bit quantity is
// uint32_t here, never long.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef int32_t HRESULT;
typedef char16_t WCHAR;  // one UTF-16 code unit
typedef void* HANDLE;    // an operating-system object of the stand-in layer

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define INFINITE 0xFFFFFFFFu

// The handle value of a failed CreateFile.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(intptr_t{-1}))

// The Windows GUID layout: 16 bytes, Data1..Data3 little-endian.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

// 100-nanosecond intervals since 1601-01-01, as two 32-bit halves.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8, "FILETIME is 8 bytes");

union LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } u;
  int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER is 8 bytes");

union ULARGE_INTEGER {
  struct {
    uint32_t LowPart;
    uint32_t HighPart;
  } u;
  uint64_t QuadPart;
};

// A critical section: a recursive lock with its owner and depth. The
// stand-in keeps an opaque pointer to a host mutex; zero means "not made".
struct CRITICAL_SECTION {
  void* impl;
  uint32_t owner;      // host thread id of the owner, 0 when free
  uint32_t recursion;  // entries by the owner
};

// Win32 error codes the stand-ins report (the subset the agent maps).
enum : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_TIMEOUT = 1460,
};

// More Win32 error codes of the file, module and service stand-ins.
enum : uint32_t {
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_BAD_NETPATH = 53,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_BAD_LENGTH = 24,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_DIRECTORY = 267,
  ERROR_MR_MID_NOT_FOUND = 317,
  ERROR_RESOURCE_TYPE_NOT_FOUND = 1813,
  ERROR_INVALID_SERVICE_CONTROL = 1052,
  ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
  ERROR_SERVICE_ALREADY_RUNNING = 1056,
  ERROR_SERVICE_DISABLED = 1058,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
  ERROR_SERVICE_EXISTS = 1073,
  RPC_S_SERVER_UNAVAILABLE = 1722,
  ERROR_NOT_A_REPARSE_POINT = 4390,
  // A link or reparse point stands on a path that may not be traversed.
  ERROR_REPARSE_POINT_ENCOUNTERED = 4395,
};

// An exception as a filter sees it.
struct EXCEPTION_RECORD {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  uint32_t NumberParameters;
  uint64_t ExceptionInformation[15];
};
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
};

// Windows file attribute bits.
enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_SYSTEM = 0x4,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  FILE_ATTRIBUTE_TEMPORARY = 0x100,
  FILE_ATTRIBUTE_SPARSE_FILE = 0x200,
  FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
  FILE_ATTRIBUTE_COMPRESSED = 0x800,
  FILE_ATTRIBUTE_OFFLINE = 0x1000,
  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000,
  FILE_ATTRIBUTE_ENCRYPTED = 0x4000,
};

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// One directory entry as a directory search reports it; names are UTF-16.
struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  char16_t cFileName[260];
  char16_t cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "find data is 592 bytes");

// Windows security records in their 64-bit layout (a self-relative
// descriptor keeps offsets where these pointers sit).
struct _SID {
  uint8_t Revision;
  uint8_t SubAuthorityCount;
  uint8_t IdentifierAuthority[6];
  uint32_t SubAuthority[1];  // SubAuthorityCount words
};
static_assert(sizeof(_SID) == 12, "SID header with one sub-authority is 12 bytes");

struct _ACL {
  uint8_t AclRevision;
  uint8_t Sbz1;
  uint16_t AclSize;
  uint16_t AceCount;
  uint16_t Sbz2;
};
static_assert(sizeof(_ACL) == 8, "ACL header is 8 bytes");

struct _SECURITY_DESCRIPTOR {
  uint8_t Revision;
  uint8_t Sbz1;
  uint16_t Control;
  _SID* Owner;
  _SID* Group;
  _ACL* Sacl;
  _ACL* Dacl;
};
static_assert(sizeof(_SECURITY_DESCRIPTOR) == 40, "security descriptor is 40 bytes on 64 bits");
