// Least form of TQ::YPendingRename: the operations Windows runs at the next
// boot, kept by sup/file/file_util_least.h's list until the registry value
// PendingFileRenameOperations stands behind it.
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {

class YPendingRename {
 public:
  // Takes every pending operation on path out of the list. Throws
  // TQ::YError (CRITICAL, 122) when the list cannot be written.
  static void RemovePath(const YString& path);
};

}  // namespace TQ
