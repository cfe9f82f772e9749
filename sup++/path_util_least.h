// Least forms of the path utilities that the file enumerator and the SQLite
// wrapper need until the utility functions exist. Raise nothing.
#pragma once

#include "sup++/y_string.h"

namespace TQ {
namespace YUtil {

// The text after the last separator byte; the whole path without one;
// empty when the path ends with the separator.
YString GetFileFromPath(const YString& path, const char* separator = "\\");
// The path without its last component, the separator before it kept
// (C:\dir\file.txt gives C:\dir\); a last component "." goes with the
// separators before it and the next component is removed.
YString RemoveFileFromPath(const YString& path, const char* separator = "\\");
// "/" read as "\"; true when within has no more non-empty components than
// path and each equals path's component at its place, ASCII case ignored
// (a path lies within itself, every path within an empty text).
bool IsPathWithinPath(const YString& path, const YString& within);

}  // namespace YUtil
}  // namespace TQ
