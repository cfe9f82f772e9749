// The module entry of one build of the volume agent: "v60", "v52" or "v51"
// by KT_VAM_WINVER. The loader, the object data stream service and the
// session layer all enter through its driver entry.
#include "ods++/server/vam/core/win/yv60driver.h"
#include "ods++/server/vam/sysstate/sys_state_tables.h"
#include "sup++/service/y_module_entry.h"

namespace {

#if KT_VAM_WINVER >= 0x600
using BuildDriver = YV60Driver;
#elif KT_VAM_WINVER == 0x502
using BuildDriver = YV52Driver;
#else
using BuildDriver = YV51Driver;
#endif

// The system-state tables are built here, at load and before the driver
// starts, once the support library has read the machine's environment
// that their folders expand.
class ModuleDriver : public BuildDriver {
 public:
  ModuleDriver() { BuildSysStateTables(); }
};

ModuleDriver* g_driver = nullptr;

}  // namespace

KT_CLASS_MODULE_EXPORTS(g_driver)
