/*
 * Turns the status of PrvCheckSender into an exception: zero returns quietly, anything else is
 * raised as a CRITICAL status error that carries the caller's function name, not this helper's.
 */
#include "ods++/server/vam/core/sender_check.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods/service/sender_check.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {
const char kSource[] = "ods++/server/vam/core/sender_check.cpp";
}  // namespace

void VamCheckSender(uint32_t type, uint64_t handle, const TQ::YConnection& connection,
                    const char* function) {
  const uint32_t status = PrvCheckSender(type, handle, connection.GetHandle());
  if (status != 0)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
}
