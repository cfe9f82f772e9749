// Module "sup": the support library is a module of its own loader, so
// loading "sup" maps the copy already loaded and its _ModuleLoad registers
// this descriptor. Until the support service exists its driver only starts
// and stops the one instance.
#include "sup/instance.h"
#include "sup/module_loader.h"
#include "sup/status.h"

namespace {

uint32_t SupDriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_START:
      return SvcUpdateLoadState(instance, SVC_LOAD_RUNNING);
    case IOCMD_STOP:
      return SvcUpdateLoadState(instance, SVC_LOAD_STOPPED);
    default:
      return SVC_NOT_INITIALISED;  // not possible in this process
  }
}

_tagSYSMOD g_supModule = {
    0,       SVC_INSTANCE_TYPE_SUP, 0,       "sup",   0, "Support library", nullptr,
    nullptr, SupDriverEntry,        nullptr, nullptr, 0, nullptr,           nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  return SvcRegisterModule(&g_supModule);
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  return SvcDeregisterModule(&g_supModule);
}
