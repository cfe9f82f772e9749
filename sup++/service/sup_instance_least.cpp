// The event-log export and the WMI monitors need the event-log and WMI
// facilities, which are not built yet: their commands answer 105.
#include "sup++/core/y_raise.h"
#include "sup++/service/sup_instance.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YSupInstance";

}  // namespace

void YSupInstance::ExportLog(YCommandBuffer<_tagSVC_SYS_EXPORT_LOG>&) {
  YRaise(SUP_EXC, SVC_NOT_SUPPORTED, 0, __LINE__, kSource, "TQ::YSupInstance::ExportLog");
}

void YSupInstance::ReleaseLog(YCommandBuffer<_tagSVC_SYS_RELEASE_LOG>&) {
  YRaise(SUP_EXC, SVC_NOT_SUPPORTED, 0, __LINE__, kSource, "TQ::YSupInstance::ReleaseLog");
}

void YSupInstance::AllocateWmiMonitor(YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_ALLOCATE>&) {
  YRaise(SUP_EXC, SVC_NOT_SUPPORTED, 0, __LINE__, kSource, "TQ::YSupInstance::AllocateWmiMonitor");
}

void YSupInstance::UpdateWmiMonitor(YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_UPDATE>&) {
  YRaise(SUP_EXC, SVC_NOT_SUPPORTED, 0, __LINE__, kSource, "TQ::YSupInstance::UpdateWmiMonitor");
}

}  // namespace TQ
