// Files, devices and paths of the Windows extensions: opening with the
// library's open flags, reading and writing at 64-bit offsets, moves now
// and at the next boot, the temporary, system and Windows directories,
// environment expansion, version records, symbolic links, final paths and
// file information by handle. Paths are UTF-8, passed on unchanged (a
// caller that needs long paths adds "\\?\" itself). A handle is used by one
// thread at a time (the position is set, then used).
#pragma once

#include "sup/core/sup_types.h"

// Opens with the open flags: access 0x803 (0x001 read, 0x002 write, 0x800
// alone no data access, anything else both), sharing 0x01C (0x004 read,
// 0x008 write, 0x00C or 0x010 both, anything else none), creation 0x040
// (create always) over 0x020 (open always), else existing; 0x100, 0x200,
// 0x400 no buffering, write through, sequential. 0, or the mapped error
// with default 17 (16 missing file, 15 missing folder or bad name, 99
// access denied, 17 for an access or sharing that conflicts with an open
// handle); *handle is null on failure. security: a SECURITY_ATTRIBUTES
// (platform/create_file.h) or null; a file created keeps its descriptor.
SVCAPI uint32_t SvcExtOpenFileEx(const char* path, void* security, uint32_t flags, HANDLE* handle);
SVCAPI uint32_t SvcExtOpenFile(const char* path, uint32_t flags, HANDLE* handle);
// Closes a handle of any kind. 0 always.
SVCAPI uint32_t SvcExtCloseFile(HANDLE handle);
// CreateFile with Windows arguments: the handle, or INVALID_HANDLE_VALUE
// with the thread's last error. security as in SvcExtOpenFileEx;
// templateFile is not used.
SVCAPI HANDLE SvcExtCreateFile(const char* path, uint32_t access, uint32_t share, void* security,
                               uint32_t disposition, uint32_t flags, HANDLE templateFile);
// Reads up to *length bytes at *offset; *length becomes the count read (0
// at or past the end, still 0). 20 when the position cannot be set; a read
// failure sets *length 0 and gives the mapped error (default 18).
SVCAPI uint32_t SvcExtReadFile(HANDLE handle, const uint64_t* offset, uint32_t* length,
                               void* buffer);
// Writes *length bytes at *offset; *length becomes the count written. 20
// when the position cannot be set; a failure sets *length 0 and gives the
// mapped error (default 19).
SVCAPI uint32_t SvcExtWriteFile(HANDLE handle, const uint64_t* offset, uint32_t* length,
                                const void* buffer);
// Copies between the quad-word and the offset form; 36 for a null pointer.
SVCAPI uint32_t SvcExtGetOffsetFromQword(uint64_t* offset, _tagQword qword);
SVCAPI uint32_t SvcExtGetQwordFromOffset(_tagQword* qword, const uint64_t* offset);

// Moves or renames now: 0, or 82 for every failure.
SVCAPI uint32_t SvcExtMoveFile(const char* existing, const char* newPath);
// Moves at the next boot (newPath null: deletes). 0, 156 when the system
// lacks the resources to record it, else the mapped error (default 82).
SVCAPI uint32_t SvcExtDeferredMoveFile(const char* existing, const char* newPath, uint32_t replace);
SVCAPI uint32_t SvcExtDeferredDeleteFile(const char* path);
// Takes the path (under path-map entry index when not 0) out of the
// deletions pending for the next boot. 0 always.
SVCAPI uint32_t SvcExtRemoveDefferedDeletePath(uint32_t index, const char* path);

// The directory into *out when it fits in size bytes (and size UTF-16
// units); the result is its length in characters, 0 with an empty output
// when it does not fit.
SVCAPI uint32_t SvcExtGetTempPath(uint32_t size, char* out);
SVCAPI uint32_t SvcExtGetSystemDirectory(uint32_t size, char* out);
SVCAPI uint32_t SvcExtGetWindowsDirectory(uint32_t size, char* out);
// Expands %NAME% of the machine's variables (undefined ones stay). The
// result is the output's length in bytes; 0 with an empty output when the
// expansion with its NUL does not fit in size.
SVCAPI uint32_t SvcExtExpandEnvironmentStrings(const char* text, char* out, uint32_t size);
// The 52-byte fixed version record of an executable or library. 0, or the
// Windows error itself (1813 for a file without a version record).
SVCAPI uint32_t SvcExtGetFileInfo(const char* path, void* fixedFileInfo);

// A symbolic link (flags 1: to a directory). 105 when the system lacks
// symbolic links; a failure gives the mapped error (default 122).
SVCAPI uint32_t SvcExtCreateSymbolicLink(const char* link, const char* target, uint32_t flags);
// The final path of an open handle (flags: FILE_NAME_* | VOLUME_NAME_*)
// into *out of size bytes (and size UTF-16 units). 105 when missing; the
// mapped error (default 122); 123 with an empty output when it does not
// fit.
SVCAPI uint32_t SvcExtGetFinalPathNameByHandle(HANDLE handle, char* out, uint32_t size,
                                               uint32_t flags);
// File information by handle: classes 0 (basic) and 1 (standard); others
// give 122 (invalid parameter). 105 when missing.
SVCAPI uint32_t SvcExtGetFileInformationByHandleEx(HANDLE handle, uint32_t infoClass, void* buffer,
                                                   uint32_t size);
