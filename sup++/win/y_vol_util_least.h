// Least form of the volume utilities until their own issue: the volume GUID
// path of the drive that holds a path.
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {
namespace YVolUtil {

// "\\?\Volume{...}\" of the drive that holds the path, given as "X:...",
// "\\?\X:...", "\\?\Volume{...}..." or
// "\\?\GLOBALROOT\Device\HarddiskVolumeN...". A path on no volume of the
// machine traces "Failed to get unique volume name for path <path>" and
// throws (CRITICAL, the Win32 error, Win32).
YString GetUniqueVolumeNameForPath(const YString& path);

}  // namespace YVolUtil
}  // namespace TQ
