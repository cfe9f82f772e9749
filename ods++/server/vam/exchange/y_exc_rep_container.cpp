/*
 * Presents the Exchange replication writer as a container whose record is filled by the general
 * VSS code only after an Exchange check and a yes/no setting both pass, while the other overrides
 * return fixed answers.
 */
#include "ods++/server/vam/exchange/y_exc_rep_container.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_rep_container.cpp";

}  // namespace

YExcRepContainer::YExcRepContainer(const std::shared_ptr<YObject>& parent,
                                   const std::shared_ptr<YObjectInfo>& info)
    : YExcContainer(parent, info) {}

YExcRepContainer::~YExcRepContainer() {}

bool YExcRepContainer::IsReplicationContainer() { return true; }

bool YExcRepContainer::ShouldSelectWriterForRestore() { return false; }

const char* YExcRepContainer::WriterInstanceName() const { return "Exchange Replication Service"; }

const char* YExcRepContainer::WriterNotFoundText() const {
  return "Exchange replication writer not found";
}

void YExcRepContainer::PopulateObject(_tagDTBOBJECT& record) {
  RequireExchange();
  TQ::YProfile profile;
  // A missing setting counts as no, so the container has to be switched on explicitly; the raise
  // below then leaves before the record reaches YVssObject.
  if (!profile.GetYesNo(GetProfileSectionName(), "enableReplicationService", false)) {
    Trace(VAM_EXCHANGE, "Replication service not enabled in config");
    TQ::YRaiseInfo(VAM_EXCHANGE, 105, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YExcRepContainer::PopulateObject",
                   "Exchange replication writer disabled by default", VamDriver());
  }
  Trace(VAM_EXCHANGE, "Replication service enabled");
  // Calls YVssObject directly, past YExcContainer, so the Exchange check has to be made here,
  // above.
  YVssObject::PopulateObject(record);
}
