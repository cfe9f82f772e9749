// The records of the file layer: the record behind a FILE handle and the
// caller-owned directory search record.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SYSFILE_NAME_SIZE = 768,
  SYSFILE_PATH_SIZE = 4096,
};

// The record behind a FILE handle (type 0x30001). The operating-system
// layer opens `path` with the low 16 bits of `mode` and keeps the system
// handle in `handle`; a remote file has a non-zero `connection`.
struct _tagSYSFILE {
  uint32_t index;                // path-map index given at open
  char name[SYSFILE_NAME_SIZE];  // the name as given (UTF-8)
  char path[SYSFILE_PATH_SIZE];  // resolved full path (UTF-8, Windows form)
  uint32_t mode;                 // open mode bits
  HANDLE handle;                 // system handle of a local file
  uint64_t remoteHandle;         // the peer's handle value, high half 0
  uint64_t connection;           // 0 for a local file
};

// Directory search record. OsdFindFirst/OsdFindNext fill the attributes,
// the size halves and the UTF-8 entry name from the system's find data and
// keep the search handle; the pattern list belongs to the file API.
struct _tagSYSFIND {
  uint32_t attributes;  // Windows attributes of the entry
  uint32_t sizeLow;
  uint32_t sizeHigh;
  char name[SYSFILE_NAME_SIZE];      // entry name (UTF-8)
  char patterns[SYSFILE_NAME_SIZE];  // ";"-separated wildcard list, empty: none
  uint32_t findOpen;                 // 1 while the search is open (file API)
  HANDLE handle;                     // search handle, null when none is open
  WIN32_FIND_DATAW findData;         // the system's data of the entry
};
