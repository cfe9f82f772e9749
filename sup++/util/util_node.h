// TQ::YUtil wrappers over the node functions: this node's catalog object id
// and the class prefixes of operating-system types.
#pragma once

#include <cstdint>

#include "sup++/core/y_guid.h"
#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// The catalog object id of this node; with wait, a registration in
// progress is waited for. Throws (CRITICAL, the status: 104 while the node
// has no valid id).
YGuid GetCurrentHostObjectId(bool wait);
// The class prefix of an operating-system type ("win" for 2-5, "net", "lin",
// "unx", ...). Throws (SUP_EXC, 168) for a class without a prefix.
YString GetOSClassPrefix(uint32_t osType);

}  // namespace YUtil
}  // namespace TQ
