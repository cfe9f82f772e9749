// Path functions of TQ::YUtil over Windows-form UTF-8 paths, whatever the
// host: separators, joining, splitting, containment, the path map and
// display shortening. They never touch the file system and leave their
// arguments unchanged.
//
// A separator argument is a short text, as a rule "\": where a function
// tests for it only its first byte counts, where it adds it the whole text
// is added. The last character of a text is compared by its first byte.
// Component comparisons fold ASCII case.
//
// Throws TQ::YError: GetPathMap, SetPathMap and GetPathName (SUP_EXC, the
// path map's status: 36 bad index, 14 out of memory); SplitAbsolutePath
// (400, 205: no recognised volume, traced by the volume lookup). Thread-safe
// as far as the path map is.
#pragma once

#include <cstdint>
#include <list>

#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// Without every leading separator byte.
YString RemoveLeadingPathSep(const YString& path, const YString& sep);
// Without every trailing separator byte, when the last character is one.
YString RemovePathSep(const YString& path, const YString& sep);
// Without the trailing run of the last character when that is "/" or "\"
// (a mixed run loses only its last kind).
YString RemoveTrailingSlash(const YString& path);
// Empty: the separator; ending in it: unchanged; else path + separator.
YString AppendPathSep(const YString& path, const YString& sep);
// Unchanged when the path begins with the separator text; else sep + path.
YString PrependPathSep(const YString& path, const YString& sep);
// RemovePathSep(first), the separator's first byte, then second without its
// leading separators.
YString AppendPaths(const YString& first, const YString& second, const YString& sep);
// The text after the last separator byte; the whole path without one; empty
// when the path ends with one or is empty.
YString GetFileFromPath(const YString& path, const YString& sep);
// The path without its last component, the separator before it kept
// ("C:\dir\file" gives "C:\dir\"); a last component "." is dropped with the
// separators before it and the component before that goes too.
YString RemoveFileFromPath(const YString& path, const YString& sep);
// The volume in its long form ("\\?\C:"), then every component between
// backslashes; runs of separators give no empty components. Throws 205.
std::list<YString> SplitAbsolutePath(const YString& path);
// The non-empty texts between backslashes.
std::list<YString> SplitRelativePath(const YString& path);
// SplitAbsolutePath, or SplitRelativePath when the path has no recognised
// volume (UNC paths among them); other errors pass on.
std::list<YString> SplitPath(const YString& path);
// Whether every component of within ("/" taken as "\") equals, folding
// case, the component of path at its place: a path lies within itself and
// every path within the empty text.
bool IsPathWithinPath(const YString& path, const YString& within);
// The directory of a path-map index.
YString GetPathMap(uint32_t index);
void SetPathMap(uint32_t index, const YString& directory);
// Index 0: the path with its $name$ macros expanded; other indexes: the
// index's directory with a "\" after it, then the expanded path.
YString GetPathName(uint32_t index, const YString& path);
// The text with a middle run of whole components replaced by "..." to fit
// the display width (SvcDotDotDot).
YString DotDotDot(uint32_t width, const YString& text);

}  // namespace YUtil
}  // namespace TQ
