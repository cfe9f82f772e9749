// Least forms of the TQ::YWinUtil path and environment helpers that the
// path and shell utilities need until the Windows helper namespace exists.
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {
namespace YWinUtil {

// The volume part of a path: "X:" for a drive path ("\\?\X:" when written
// with the long prefix), the "\\?\Volume{...}" prefix through its "}" (the
// flag set), or the "\\?\GlobalRoot\Device\HarddiskVolumeN" prefix through
// its digits; prefixes compared without case. Any other form traces
// "Unrecognized volume path '<path>'" and throws TQ::YError (400, 205).
YString GetVolumeFromPath(const YString& path, bool* isVolumeName = nullptr);
// "\\?\" + path, unless the path has at most one character or already
// begins with two backslashes.
YString PrependLongPathPrefix(const YString& path);
// %name% references replaced by the machine's environment variables; an
// unknown name or a lone "%" stays as written. A result beyond 259
// characters fails: traced at level 400 when enabled ("Failed expanding
// macro '<text>' Error: 122"), the text returned unchanged. Never throws
// for that.
YString ExpandEnvironmentMacros(const YString& text);

}  // namespace YWinUtil
}  // namespace TQ
