// The object data stream service module "ods": its descriptor, load and
// unload, and the driver entry.
#include "ods/service/command_table.h"
#include "ods/service/startup.h"
#include "sup/core/variant_qword.h"
#include "sup/service/module_loader.h"
#include "sup/service/service_registry.h"

namespace {

// Ties the service to the module loader. Loading registers a static descriptor that names the
// driver entry, and unloading withdraws it. The entry starts and stops the service, hands service
// requests to the command table's dispatcher, and answers 3 to opcodes it does not know.
uint32_t PrvOdsDriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_DETECT:
      return 0;
    case IOCMD_START:
      return PrvOdsStart(instance, arguments ? VariantQword(arguments[0]) : 0);
    case IOCMD_STOP:
      return PrvOdsStop(instance);
    case IOCMD_SERVICE_REQUEST:
      return SvcDispatchService(instance, ODS_COMMAND_SLOTS, PrvOdsCommandTable(), arguments);
    default:
      return 3;
  }
}

// Static because registration is given its address, and _ModuleUnload must pass the same one.
_tagSYSMOD g_module = {0,
                       0x500,
                       0,
                       "ods",
                       0,
                       "$product$ Datastream Service",
                       "$copyright1$",
                       "$copyright2$",
                       PrvOdsDriverEntry,
                       nullptr,
                       nullptr,
                       0,
                       nullptr,
                       nullptr};

}  // namespace

// C linkage and default visibility keep the plain name exported, so it can be looked up in the
// shared library.
extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  SvcRegisterModule(&g_module);
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  SvcDeregisterModule(&g_module);
  return 0;
}
