/*
 * Finds the snapshot manager that serves a writer object, taking it from the job of the passed
 * context.
 */
#include "ods++/server/vam/vss/vss_object_least.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"

YVssManager& YVssObject::VssMgr(const Context& context) {
  // A null job pointer also casts to null, so it ends in the same error.
  auto* job = dynamic_cast<YJobContext*>(context->m_jobContext);
  if (!job)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__,
               "ods++/server/vam/vss/vss_object_least.cpp", "YVssObject::VssMgr", VamDriver());
  return job->VssMgr();
}
