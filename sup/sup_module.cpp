// Module "sup": the support library is a module of its own loader, so
// loading "sup" maps the copy already loaded and its _ModuleLoad registers
// this descriptor. Until the support driver's command set exists, its
// instance offers the support service with ping, node identity and
// instance control only.
#include "sup/global_data.h"
#include "sup/instance.h"
#include "sup/module_loader.h"
#include "sup/node_identity_service.h"
#include "sup/service_control.h"
#include "sup/service_registry.h"
#include "sup/status.h"

namespace {

const SYSSVC_HANDLER kSupCommands[] = {
    nullptr,           SvcPingService, nullptr, nullptr, nullptr, SvcGetNodeIdentityService,
    SvcControlService,
};

uint32_t SupDriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_START: {
      uint32_t status = SvcUpdateLoadState(instance, SVC_LOAD_RUNNING);
      if (status != SVC_OK) return status;
      return SvcRegisterService(instance, SvcGetGlobalDataEx()->nodeName, SVC_SERVICE_ID_SUP, 1);
    }
    case IOCMD_STOP:
      SvcDeregisterService(instance);
      return SvcUpdateLoadState(instance, SVC_LOAD_STOPPED);
    case IOCMD_SERVICE_REQUEST:
      return SvcDispatchService(instance, sizeof(kSupCommands) / sizeof(kSupCommands[0]),
                                kSupCommands, arguments);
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
