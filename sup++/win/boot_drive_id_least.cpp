// Least form of the boot disk's MBR signature until the drive layout class
// exists: no layout can be read, so no signature is known.
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/win_util.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YWinUtil {

uint32_t GetBootDriveId() {
  YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, "sup++\\win\\YWinUtil",
         "TQ::YWinUtil::GetBootDriveId");
}

}  // namespace YWinUtil
}  // namespace TQ
