/*
 * Drops the pending operations on a path through the operating-system layer's list and turns a
 * failing status into a YError.
 */
#include "sup++/win/pending_rename_least.h"

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/file/file_util_least.h"
#include "sup/trace/trace.h"

namespace TQ {

void YPendingRename::RemovePath(const YString& path) {
  const uint32_t status = PrvPendingRenameRemovePath(path);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, "sup++\\win\\ypendingrename",
           "TQ::YPendingRename::RemovePath");
}

}  // namespace TQ
