/*
 * Refuses to fill an object record: its one method raises status 105, traces the summary and
 * rethrows, leaving the record untouched.
 */
#include "ods++/server/vam/vss/vss_dedup_object.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"

void YDedupObject::PopulateObject(_tagDTBOBJECT&) {
  try {
    TQ::YRaise(VAM_EXC, 105, TQ::YERROR_KIND_STATUS, __LINE__,
               "ods++/server/vam/vss/vss_dedup_object.cpp", "YDedupObject::PopulateObject",
               VamDriver());
  } catch (const TQ::YError& error) {
    Trace(VAM_EXC, error.GetSummary());
    throw;
  }
}
