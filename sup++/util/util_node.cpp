/*
 * Wraps two node queries so that callers get a plain value, with any non-zero status thrown as an
 * error that names the function.
 */
#include "sup++/util/util_node.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/core/system_info.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YUtil {

namespace {
const char kSource[] = "sup++\\YUtil";
}  // namespace

YGuid GetCurrentHostObjectId(bool wait) {
  _tagGuid id = {};
  const uint32_t status = SvcGetNodeObjectIdEx(wait ? 1 : 0, &id);
  if (status != 0)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YUtil::GetCurrentHostObjectId");
  return YGuid(id);
}

YString GetOSClassPrefix(uint32_t osType) {
  char prefix[64] = {};
  // The prefix belongs to the class, not the type, so the type is mapped to its class first and
  // several types can share one prefix.
  const uint32_t status = SvcGetOSClassPrefix(SvcGetOSClassEx(osType), sizeof prefix, prefix);
  if (status != 0) YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::GetOSClassPrefix");
  return YString(prefix);
}

}  // namespace YUtil
}  // namespace TQ
