// The catalog service module "dtb": its descriptor, load and unload, and the
// driver entry.
#include <cstring>

#include "dtb/client/commands.h"
#include "dtb/service/command_table.h"
#include "dtb/service/startup.h"
#include "sup/core/variant_qword.h"
#include "sup/service/module_loader.h"
#include "sup/service/service_registry.h"

namespace {

// Routes each opcode to its handler. Detect succeeds without doing anything, and an opcode outside
// the four cases gives 3.
uint32_t PrvDtbDriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_DETECT:
      return 0;
    case IOCMD_START:
      // A start without arguments passes 0 instead of reading through a null pointer.
      return PrvDtbStart(instance, arguments ? VariantQword(arguments[0]) : 0);
    case IOCMD_STOP:
      return PrvDtbStop(instance);
    case IOCMD_SERVICE_REQUEST:
      return PrvDispatchCatalogCommand(instance, arguments);
    default:
      return 3;
  }
}

// Load and unload both pass this object's address, so it needs static storage.
_tagSYSMOD g_module = {0,
                       0x500,
                       0,
                       "dtb",
                       0,
                       "$product$ Catalog Services",
                       "$copyright1$",
                       "$copyright2$",
                       PrvDtbDriverEntry,
                       nullptr,
                       nullptr,
                       0,
                       nullptr,
                       nullptr};

}  // namespace

// C linkage and default visibility keep the plain name exported, so it can be looked up in the
// shared object.
extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  SvcRegisterModule(&g_module);
  return 0;
}

// Has to name the same descriptor that _ModuleLoad registered.
extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  SvcDeregisterModule(&g_module);
  return 0;
}
