// The file API: files behind FILE handles (type 0x30001), directory
// entries, directory searches and tree walks. Every name is a path-map
// index and a name, resolved with SvcGetPathName into 4096 bytes (96 when
// it does not fit); texts are UTF-8 Windows paths.
//
// Status codes every caller must expect besides those named: 4, 5 and 8
// for a stale, mistyped or closing handle; 14 out of memory; Windows
// errors mapped by SvcExtMapOsError (16 missing file, 15 missing folder or
// bad name, 99 access denied) with the default named for each function.
//
// Each call on a handle pins its record for the call; close first stops
// new pins. Calls on one handle from several threads are not serialised
// beyond that: reads and writes carry their own offsets.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/file/file_record.h"

// Mode bits of SvcOpenFile / SvcOpenFileEx.
enum : uint32_t {
  FILE_MODE_READ = 0x001,
  FILE_MODE_WRITE = 0x002,  // access 0x803: 1 read, 2 write, 0x800 none, else both
  FILE_MODE_SHARE_READ = 0x004,
  FILE_MODE_SHARE_WRITE = 0x008,
  FILE_MODE_OPEN_ALWAYS = 0x020,
  FILE_MODE_CREATE_ALWAYS = 0x040,  // wins over 0x020; neither: existing only
  FILE_MODE_DELETE_ON_CLOSE = 0x080,
  FILE_MODE_NO_BUFFERING = 0x100,
  FILE_MODE_WRITE_THROUGH = 0x200,
  FILE_MODE_SEQUENTIAL = 0x400,
  FILE_MODE_NO_ACCESS = 0x800,
};

// Opens index + name (connection 0) and returns a ready FILE handle in
// *handle (0 on failure). Open errors default to 17. A non-zero connection
// opens the file for reading on that peer (the mode is not sent); reads and
// the close then travel as support commands, the other calls give 105.
SVCAPI uint32_t SvcOpenFileEx(uint64_t connection, uint32_t index, const char* name, uint32_t mode,
                              uint64_t* handle);
SVCAPI uint32_t SvcOpenFile(uint32_t index, const char* name, uint32_t mode, uint64_t* handle);
// Reads up to *length bytes at offset; *length becomes the count read (0
// at the end of the file, still 0). 20 when the position cannot be set;
// read errors default to 18 (count 0).
SVCAPI uint32_t SvcReadFileEx(uint64_t handle, uint64_t offset, uint32_t* length, void* buffer);
// Reads exactly length bytes: 18 when fewer were there.
SVCAPI uint32_t SvcReadFile(uint64_t handle, uint64_t offset, uint32_t length, void* buffer);
// Writes *length bytes at offset; *length becomes the count written. 20
// when the position cannot be set; write errors default to 19; 105 for a
// remote handle.
SVCAPI uint32_t SvcWriteFileEx(uint64_t handle, uint64_t offset, uint32_t* length,
                               const void* buffer);
// Writes exactly length bytes: 19 when fewer were written.
SVCAPI uint32_t SvcWriteFile(uint64_t handle, uint64_t offset, uint32_t length, const void* buffer);
// Length of the file. 21 when it cannot be read; 105 remote.
SVCAPI uint32_t SvcGetFileLength(uint64_t handle, uint64_t* length);
// Ends the file at offset (grows or cuts it). 20 on failure; 105 remote.
SVCAPI uint32_t SvcSetEndOfFile(uint64_t handle, uint64_t offset);
// Flushes the file's buffers (a failure is not reported). 0; 105 remote.
SVCAPI uint32_t SvcFlushFile(uint64_t handle);
// The flush of a commit point: the operating-system layer's result (default
// 19); 105 remote.
uint32_t PrvFlushFileChecked(uint64_t handle);
// The 64-bit file id of the file's resolved path.
SVCAPI uint32_t SvcGetFileInode(uint64_t handle, uint64_t* inode);
// Closes the file and releases the handle; with mode bit 0x80 a successful
// close also deletes the file (SvcDeleteFile with the index and name of
// the open). Returns the close result.
SVCAPI uint32_t SvcCloseFile(uint64_t handle);
// Ends an existing file at offset (opened with mode 2051 for the call).
SVCAPI uint32_t SvcSetEndOfFileByPath(uint32_t index, const char* name, uint64_t offset);
// Length of a file (opened with mode 12 for the call); 0 for a directory.
SVCAPI uint32_t SvcGetFileLengthByPath(uint32_t index, const char* name, uint64_t* length);

// Windows attributes of an entry (attributes may be null). Errors default
// to 16 and give attributes 0.
SVCAPI uint32_t SvcGetEntryAttributes(uint32_t index, const char* name, uint32_t* attributes);
// Set / OR in / clear attribute bits. Errors default to 16.
SVCAPI uint32_t SvcSetEntryAttributes(uint32_t index, const char* name, uint32_t attributes);
SVCAPI uint32_t SvcAddEntryAttribute(uint32_t index, const char* name, uint32_t bits);
SVCAPI uint32_t SvcClearEntryAttribute(uint32_t index, const char* name, uint32_t bits);
// 0 when the file or directory exists, 16 otherwise. The Ex form names
// directory + "\" + name.
SVCAPI uint32_t SvcDoesFileExist(uint32_t index, const char* name);
SVCAPI uint32_t SvcDoesFileExistEx(uint32_t index, const char* directory, const char* name);
// Clears the read-only attribute and deletes the file; when that fails the
// file is removed as an entry in the way (SvcGetRidOfTargetFile).
SVCAPI uint32_t SvcDeleteFile(uint32_t index, const char* name);
// recursive 0: removes an empty directory (falling back as above).
// recursive 1: deletes the tree below it first; the first failure stops
// the walk and is returned with the directory left in place. A directory
// link (symbolic link or junction) is removed itself, never descended.
SVCAPI uint32_t SvcDeleteDirectory(uint32_t index, const char* name, uint32_t recursive);
// Deletes every entry of directory index that matches the ";"-separated
// patterns (directories as trees). Failures are ignored; always 0.
SVCAPI uint32_t SvcDeleteDirectoryPattern(uint32_t index, const char* patterns);
// Removes an entry that stands in the way: 3 without the process-global
// object; 0 when it does not exist; otherwise deletes it or, when that is
// not possible now, schedules its deletion at the next boot.
SVCAPI uint32_t SvcGetRidOfTargetFile(uint32_t index, const char* name);
// Schedules the entry's deletion at the next boot.
SVCAPI uint32_t SvcDeferredDeleteEntry(uint32_t index, const char* name);
// Renames or moves an entry; both names resolve against index. Errors
// default to 16.
SVCAPI uint32_t SvcRenameEntry(uint32_t index, const char* oldName, const char* newName);

// Starts a search of index + directory and gives the first entry other
// than "." and ".." that matches patterns (";"-separated wildcards without
// case; null or empty: every entry). 2 when there is none, a search that
// cannot start defaults to 64; on any non-zero result no search is left
// open. The record is the caller's.
SVCAPI uint32_t SvcFindFirst(uint32_t index, const char* directory, const char* patterns,
                             _tagSYSFIND* find);
// The next matching entry. 2 at the end (and on a closed record); other
// errors default to 122 (access denied is retried a few times first). On
// any non-zero result the search is closed.
SVCAPI uint32_t SvcFindNext(_tagSYSFIND* find);
// Closes the search if it is open. 0; safe to call twice.
SVCAPI uint32_t SvcFindClose(_tagSYSFIND* find);
// Fills find with the entry of one full path (trailing "\" ignored; the
// last component compared as a name without case); no search is left
// open. 0 when it exists, 16 when its directory holds no such entry.
SVCAPI uint32_t SvcFindFile(uint32_t index, const char* path, _tagSYSFIND* find);

// Tree walk callbacks. An entry callback gets the index and directory as
// given to the walk, the entry's full path and its find record; a non-zero
// result stops the walk. The error callback gets the status that ended a
// walk abnormally.
typedef uint32_t (*SVC_ENUM_ENTRY_CALLBACK)(uint32_t index, const char* directory, const char* path,
                                            _tagSYSFIND* find, void* context);
typedef void (*SVC_ENUM_ERROR_CALLBACK)(uint32_t status, _tagSYSFIND* find, const char* directory,
                                        void* context);
enum : uint32_t { SVC_ENUM_RECURSIVE = 0x1 };

// Walks index + directory: every entry that matches patterns goes to
// onEntry; with SVC_ENUM_RECURSIVE every subdirectory (matching or not) is
// walked in turn, links and junctions followed, except one that leads to a
// directory already on the walk's current path (same volume and file id),
// which is reported but not entered. An entry callback that clears
// FILE_ATTRIBUTE_DIRECTORY in the find record keeps the walk out. A walk that ends with a status
// other than 2 and 64 (including a callback's own status) reports it to onError (may be null).
// Always 0.
SVCAPI uint32_t SvcEnumDirectoryEx(uint32_t index, const char* directory, const char* patterns,
                                   uint32_t flags, SVC_ENUM_ENTRY_CALLBACK onEntry,
                                   void* entryContext, SVC_ENUM_ERROR_CALLBACK onError,
                                   void* errorContext);
SVCAPI uint32_t SvcEnumDirectory(uint32_t index, const char* directory, const char* patterns,
                                 uint32_t flags, SVC_ENUM_ENTRY_CALLBACK onEntry,
                                 void* entryContext, SVC_ENUM_ERROR_CALLBACK onError,
                                 void* errorContext);

// Basic Services hooks of the file services: the remote-file event handler
// / that, every asynchronous queue left and the path-map texts.
SVCAPI uint32_t PrvInitFiles();
SVCAPI uint32_t PrvDeinitFiles();
