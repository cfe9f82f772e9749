// The path map: 64 well-known directories by index (program root,
// configuration, log, ...), each published as the global custom macro of
// its index, and the resolution of an index and a name into a path.
// Entries are UTF-8 Windows paths; index 0 is never set and reads empty.
// SvcSetPathMap takes no lock: entries are set during start-up or by one
// owner, and read by everyone.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/text/path_string.h"

// Path-map indexes that have a name in the code.
enum : uint32_t {
  PATHMFGROOT = 1,
  PATHAPPROOT = 2,
  PATHROOT = 3,
  PATHRESOURCE = 4,
  PATHTEMP = 5,
  PATHCONFIG = 6,
  PATHLOG = 7,
  PATHDATABASE = 9,
  PATHOSBASE = 12,
  PATHOSSYSTEM32 = 14,
  PATHOSPROFILES = 18,
};

// Sets entry 1-63 to a tracked copy of path (null clears it), then sets the
// entry's macro (PATHROOT, PATHCONFIG, ...) to path; an entry that already
// holds an equal text only publishes its macro again. 36 for another index;
// 14 when the copy cannot be made (the entry is then empty, the macro still
// set).
SVCAPI uint32_t SvcSetPathMap(uint32_t index, const char* path);
// SvcSetPathMap of path joined with leaf (SvcAppendPathEntry, 4096 bytes);
// a null path clears the entry. 96 when the join does not fit.
SVCAPI uint32_t SvcSetPathMapWithLeaf(uint32_t index, const char* path, const char* leaf);
// Copies entry 0-63 cut to size-1 bytes (empty when unset). 36 when
// index > 63 or there is no buffer.
SVCAPI uint32_t SvcGetPathMap(uint32_t index, uint32_t size, char* buffer);
// The macro name of an index ("PATHROOT" for 3); null for an index
// without one.
SVCAPI const char* PrvGetPathMapMacroName(uint32_t index);
// Resolves name against entry index: with a non-zero index and a name that
// holds no ":" and (after leading blanks, which are dropped) does not begin
// with "\", the entry joined with the name (SvcAppendPathEntry); otherwise
// the name itself. 96 when the result, or the entry alone, does not fit;
// 36 for a null argument or an index > 63.
SVCAPI uint32_t SvcGetPathName(uint32_t index, const char* name, uint32_t size, char* buffer);
// Frees the 64 path-map copies (their macros stay as they are).
SVCAPI void PrvReleasePathMap();

// Creates every missing directory of the resolved path (drive and
// \\server\share prefixes skipped). whole 1: the last component is a
// directory too (0 at once when the path exists); whole 0: it is a file
// name and only its parents are made. 96 when the name does not resolve,
// else the creation error (default 102).
SVCAPI uint32_t SvcCreateDirectory(uint32_t index, const char* name, uint32_t whole);
