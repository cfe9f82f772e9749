// No object stream can own a handle of type 0xF0003 yet, so no handle
// leads to a host's task.
#include "dtb++/client/y_ent_job.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace DTB {

ODS::YEntOdsTask* YEntJob::GetHostTask(uint64_t) const {
  TQ::YRaise(SUP_EXC, 64, 0, __LINE__, "dtb++\\client\\YEntJob", "DTB::YEntJob::GetHostTask");
}

}  // namespace DTB
