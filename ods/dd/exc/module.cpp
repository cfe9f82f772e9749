// The storage-group agent module "ex2": its descriptor, load and unload.
#include "ods/dd/exc/driver_entry.h"
#include "ods/dd/exc/ese_calls.h"
#include "sup/service/module_loader.h"

namespace {

_tagSYSMOD g_module = {0,
                       EX2_MODULE_CLASS,
                       EX2_INSTANCE_SIZE,
                       "ex2",
                       0,
                       "EX2",
                       "$copyright1$",
                       "$copyright2$",
                       Ex2DriverEntry,
                       nullptr,
                       nullptr,
                       0,
                       nullptr,
                       nullptr};

}  // namespace

// The ESE client is bound here, as a load-time import would be: without it
// the module does not load, as on a machine without Exchange.
extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  if (!Ex2BindEseClient()) return 40;
  return SvcRegisterModule(&g_module);
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  SvcDeregisterModule(&g_module);
  Ex2UnbindEseClient();
  return 0;
}
