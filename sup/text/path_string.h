// Path strings of the file API on Windows-form paths. The layer produces
// and splits on "\" only; SvcHasPathSeperator and the separator
// conversions also recognise "/". Texts are UTF-8 in caller buffers whose
// size counts the terminating NUL; a result fits when it and its NUL fit.
// No locks: every function works on the caller's buffers alone.
#pragma once

#include "sup/core/sup_types.h"

// Everything before the last "\" (empty without one), cut to size-1 bytes.
// path and out may be the same buffer; a path beyond 4095 bytes is cut to
// that first. 36 for a null argument or size 0.
SVCAPI uint32_t SvcParsePath(const char* path, uint32_t size, char* out);
// The same with any character of separators ending the directory part.
SVCAPI uint32_t SvcParsePathEx(const char* path, const char* separators, uint32_t size, char* out);
// Everything after the last "\" (the whole path without one), cut to
// size-1 bytes. 36 for a null argument or size 0.
SVCAPI uint32_t SvcParseFileName(const char* path, uint32_t size, char* out);
// Cuts path at its last "\" (separator and last component go); a path
// without one becomes empty. 0.
SVCAPI uint32_t SvcRemovePathEntry(uint32_t size, char* path);
// Appends component so that exactly one "\" joins them; an empty component
// changes nothing, an empty path takes the component as it is. 96 when the
// result does not fit (path unchanged).
SVCAPI uint32_t SvcAppendPathEntry(const char* component, uint32_t size, char* path);
// Copies base into out and appends component. 96 when base alone or the
// result does not fit.
SVCAPI uint32_t SvcCopyAndAppendPathEntry(const char* base, const char* component, uint32_t size,
                                          char* out);
// Appends "\". 36 for a null path or size 0; 62 when the path already ends
// with "\"; 96 when it would not fit.
SVCAPI uint32_t SvcAddPathSep(uint32_t size, char* path);
// Removes every trailing "\". 64 when there was none.
SVCAPI uint32_t SvcRemovePathSep(char* path);
// 1 when path is non-empty and ends with "\" (*separator, when given, is
// its address), else 0 (*separator null).
SVCAPI uint32_t SvcHasTrailingPathSep(const char* path, const char** separator);
// 1 when path begins with "\", else 0.
SVCAPI uint32_t SvcHasLeadingPathSep(const char* path);
// 1 when text holds "\" or "/", else 0.
SVCAPI uint32_t SvcHasPathSeperator(const char* text);
// Replaces every "\" and "/" by character / by "\", in place. 0.
SVCAPI uint32_t SvcConvertToDefinedPathSeperators(char* text, char character);
SVCAPI uint32_t SvcConvertToNativePathSeperators(char* text);
// Drops a leading ".\" from a path longer than one character, in place. 0.
SVCAPI uint32_t SvcRemoveLeadingCwd(char* path);
