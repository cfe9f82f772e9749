// The module entry of one build of the volume agent: "v60", "v52" or "v51"
// by KT_VAM_WINVER. The loader, the object data stream service and the
// session layer all enter through Entry.
#include "ods++/server/vam/core/win/yv60driver.h"
#include "sup++/service/y_module_entry.h"

namespace {

#if KT_VAM_WINVER >= 0x600
using BuildDriver = YV60Driver;
#elif KT_VAM_WINVER == 0x502
using BuildDriver = YV52Driver;
#else
using BuildDriver = YV51Driver;
#endif

BuildDriver* g_driver = nullptr;

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(g_driver, record, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  return TQ::LoadClassModule(g_driver, Entry);
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  return TQ::UnloadClassModule(g_driver);
}
