// The path map (64 directory texts by index) and the path string helpers
// that work on Windows-form paths with "\" separators. Texts are UTF-8 in
// caller buffers whose size counts the terminating NUL.
#pragma once

#include "sup/sup_types.h"

// Path-map indexes filled at start-up.
enum : uint32_t {
  PATHMFGROOT = 1,
  PATHAPPROOT = 2,
  PATHROOT = 3,
  PATHRESOURCE = 4,
  PATHTEMP = 5,
  PATHCONFIG = 6,
  PATHLOG = 7,
  PATHDATABASE = 9,
};

// Sets entry 1-63 to a tracked copy of path (null clears it). 36 for another
// index; 14 when the copy cannot be made (the entry is then empty). Takes no
// lock: entries are set during start-up or by one owner.
SVCAPI uint32_t SvcSetPathMap(uint32_t index, const char* path);
// Copies entry 0-63 cut to size-1 bytes (empty when unset). 36 when
// index > 63.
SVCAPI uint32_t SvcGetPathMap(uint32_t index, uint32_t size, char* buffer);
// Resolves name against entry index: with a non-zero index and a name that
// holds no ":" (leading blanks skipped) and does not begin with "\", the
// entry joined with the name; otherwise the name itself. 96 when the result
// does not fit.
SVCAPI uint32_t SvcGetPathName(uint32_t index, const char* name, uint32_t size, char* buffer);
// Frees the 64 path-map copies.
SVCAPI void PrvReleasePathMap();

// Everything before the last "\" (empty without one), cut to size-1 bytes.
SVCAPI uint32_t SvcParsePath(const char* path, uint32_t size, char* out);
// Everything after the last "\" (the whole path without one), cut to
// size-1 bytes.
SVCAPI uint32_t SvcParseFileName(const char* path, uint32_t size, char* out);
// Cuts path at its last "\" (a path without one becomes empty). 0.
SVCAPI uint32_t SvcRemovePathEntry(uint32_t size, char* path);
// Appends component so that exactly one "\" joins them; an empty component
// changes nothing. 96 when the result does not fit (path unchanged).
SVCAPI uint32_t SvcAppendPathEntry(const char* component, uint32_t size, char* path);
// Copies base into out and appends component. 96 when base alone or the
// result does not fit.
SVCAPI uint32_t SvcCopyAndAppendPathEntry(const char* base, const char* component, uint32_t size,
                                          char* out);
// Appends "\". 36 for a null path or size 0; 62 when the path already ends
// with "\"; 96 when it would not fit.
SVCAPI uint32_t SvcAddPathSep(uint32_t size, char* path);

// Creates every missing directory of the resolved path (drive and
// \\server\share prefixes skipped). whole 1: the last component is a
// directory too (0 at once when the path exists); whole 0: it is a file
// name and only its parents are made. 96 when the name does not resolve,
// else the creation error (default 102).
SVCAPI uint32_t SvcCreateDirectory(uint32_t index, const char* name, uint32_t whole);
