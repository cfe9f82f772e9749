// Path forms and file facts of TQ::YFileUtil that the file descriptors
// use. Failures throw TQ::YError after tracing its summary.
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {
namespace YFileUtil {

// The path with every component in its on-disk case ("c:\" gives "C:");
// a component holding "*" or "?" keeps its case and is not looked up. A
// component that cannot be found gives the caller's path unchanged. Throws
// what TQ::YWinUtil::GetVolumeFromPath throws when the volume part cannot
// be told.
YString NormalizePathCase(const YString& path);
// Whether an entry (file or directory) is at the system form of the path.
// Never throws for a missing path.
bool DoesFileExist(const YString& path);

}  // namespace YFileUtil
}  // namespace TQ
