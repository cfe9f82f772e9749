// The trace masks of the process at the other end of a connection, read
// and replaced through the support service's command 9. Throws TQ::YError
// from the command's allocation or submit (SUP_EXC, the status) or its
// resize (CRITICAL).
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// The comma-separated names of the enabled trace masks there.
YString GetMessageMaskEx(uint64_t connection);
// Enables exactly the named masks there (CRITICAL stays on); a list of
// more than 1023 bytes is cut at a whole character.
void SetMessageMaskEx(uint64_t connection, const YString& masks);

}  // namespace YUtil
}  // namespace TQ
