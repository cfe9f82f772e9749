// Operating-system layer of the file API: files, entries and directory
// searches on UTF-8 Windows paths. Windows errors are mapped with
// SvcExtMapOsError; the default named for each function is used for
// errors without a mapping (e.g. 16 missing file, 15 missing folder or bad
// name, 99 access denied). No locks: a record is used by one thread at a
// time.
#pragma once

#include "sup/file/file_record.h"

// Basic Services hooks of the file layer; no work. Return 0.
SVCAPI uint32_t OsdInitializeFile();
SVCAPI uint32_t OsdDeinitializeFile();

// Opens file->path with the low 16 bits of file->mode and stores the
// system handle in file->handle. The path is first tried in the form the
// process-global object gives (WinPE restore map or long-path prefix),
// then as given; the second attempt's status is the result (default 17).
SVCAPI uint32_t OsdOpenFileEx(_tagSYSFILE* file);
// Closes the system handle (null afterwards). 0.
SVCAPI uint32_t OsdCloseFile(_tagSYSFILE* file);
// Reads up to *length bytes at *offset; *length becomes the count read
// (fewer, even 0, at the end of the file). 20 when the position cannot be
// set; a failed read gives *length 0 and the mapped error (default 18).
SVCAPI uint32_t OsdReadFile(_tagSYSFILE* file, const uint64_t* offset, uint32_t* length,
                            void* buffer);
// Writes length bytes at *offset. 20 when the position cannot be set; a
// failed write gives the mapped error (default 19).
SVCAPI uint32_t OsdWriteFile(_tagSYSFILE* file, const uint64_t* offset, uint32_t length,
                             const void* buffer);
// Length of the open file. 21 when it cannot be read.
SVCAPI uint32_t OsdGetFileLength(_tagSYSFILE* file, uint64_t* length);
// Ends the file at length (grows or cuts it). 20 on any failure.
SVCAPI uint32_t OsdSetEndOfFile(_tagSYSFILE* file, uint64_t length);
// Flushes the file's buffers; a failure is not reported. 0.
SVCAPI uint32_t OsdFlushFile(_tagSYSFILE* file);
// The same for commit points, which must not go on when the data may not
// have reached the disk: the mapped error (default 19).
SVCAPI uint32_t OsdFlushFileChecked(_tagSYSFILE* file);

// Creates one directory (its parent must exist). Default 102.
SVCAPI uint32_t OsdCreateDirectory(const char* path);
// Windows attributes of a file or directory; on failure *attributes is 0
// and the result the mapped error (default 16).
SVCAPI uint32_t OsdGetEntryAttributes(const char* path, uint32_t* attributes);
// Sets the Windows attributes. Default 16.
SVCAPI uint32_t OsdSetEntryAttributes(const char* path, uint32_t attributes);
// Gives target the host permission bits of source (none on Windows, where
// attributes say it all). Default 16.
SVCAPI uint32_t OsdCopyEntryPermissions(const char* source, const char* target);
// Renames or moves an entry; an existing target is not replaced. Default 16.
SVCAPI uint32_t OsdRenameEntry(const char* oldPath, const char* newPath);
// Moves a file over another in one step: the target afterwards is either
// the old file or the new one. Default 16.
SVCAPI uint32_t OsdReplaceEntry(const char* source, const char* target);
// Deletes a file / removes an empty directory; when that fails the entry
// is got rid of as a target in the way (OsdGetRidOfTargetFile's result).
SVCAPI uint32_t OsdDeleteFile(const char* path);
SVCAPI uint32_t OsdDeleteDirectory(const char* path);
// Removes an entry that stands in the way: 3 without the process-global
// object; 0 when it does not exist; otherwise takes ownership, deletes it
// and, when it still exists, schedules its deletion at the next boot (that
// step's failure is the result). 0.
SVCAPI uint32_t OsdGetRidOfTargetFile(const char* path);
// Schedules the path's deletion at the next boot.
SVCAPI uint32_t OsdDeferredDeleteEntry(const char* path);
// The 64-bit file id of the record's path.
SVCAPI uint32_t OsdGetFileInode(_tagSYSFILE* file, uint64_t* inode);
// The volume and file id of the file or directory a path leads to (links
// and junctions followed): equal pairs are the same entry. Default 16.
SVCAPI uint32_t OsdGetEntryIdentity(const char* path, uint64_t* volume, uint64_t* id);

// Starts a search of directory + "\*" and returns its first entry other
// than "." and "..". 2 when the directory holds no such entry; a search
// that cannot start gives the mapped error (default 64). On any non-zero
// result no search is left open.
SVCAPI uint32_t OsdFindFirst(const char* directory, _tagSYSFIND* find);
// The next entry other than "." and "..": 2 at the end, other failures
// the mapped error (default 122). The search stays open until
// OsdFindClose.
SVCAPI uint32_t OsdFindNext(_tagSYSFIND* find);
// Closes the search (safe on a closed record). 0.
SVCAPI uint32_t OsdFindClose(_tagSYSFIND* find);
