/*
 * Refuses a scan request by raising code 3 under VAM_EXC; none of the arguments is read.
 */
#include "ods++/server/vam/core/manager_calls_least.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

void YVamManagerStandIn::ScanControl(uint32_t, uint32_t, _tagODSSCAN*) {
  TQ::YRaise(VAM_EXC, 3, 0, __LINE__, "vam\\YVamManager", "YVamManager::ScanControl", VamDriver());
}
